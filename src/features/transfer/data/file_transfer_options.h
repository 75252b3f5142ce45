#pragma once

#include "shared/services/wire_protocol.h"

#include <QtGlobal>

#include <chrono>

namespace orvanta {

struct FileTransferOptions {
    std::chrono::milliseconds answerTimeout{60000};      // the peer's accept or reject
    std::chrono::milliseconds resumeAnswerTimeout{10000}; // FILE_RESUME_INFO
    // The answer that proves the peer read the end of every sent file; without it in time the
    // transfer is resumed as after a lost link.
    std::chrono::milliseconds deliveryProofTimeout{60000};
    // While files keep being sent, the requests for that proof go out at most this often.
    std::chrono::milliseconds proofInterval{250};
    std::chrono::milliseconds stallTimeout{90000};       // silence of a receiving transfer
    // While bytes flow the session list is published at most this often; a change of a
    // session's status or of the tables is published at once.
    std::chrono::milliseconds publishInterval{100};
    // The transfer list keeps at most this many transfers: the oldest finished ones go first,
    // never one that runs or waits.
    int maxSessions = 100;
    // A finished transfer is summarised this long after it ended (its first rows and its
    // figures are kept, the other rows let go); until then a sender whose link dropped just
    // before the end still gets exact counts for every file when it resumes.
    std::chrono::milliseconds summaryDelay{10000};
    // The journal of unfinished transfers is written at most this often while files end (at
    // once when a transfer starts and on a clean stop).
    std::chrono::milliseconds journalInterval{300};
    qint64 chunkSize = wire::kChunkSize;                  // bytes per FILE_CHUNK
    // Received bytes a background thread may owe the disk before reading from that peer pauses;
    // 0 writes at once.
    qint64 writeBehindBytes = 8 * 1048576;
    qint64 directWriteMinimum = 64 * 1048576; // received files this large bypass the page cache where possible
#ifdef Q_OS_WIN
    bool windowsSafeNames = true;
#else
    bool windowsSafeNames = false; // forced on by tests to check the Windows rules everywhere
#endif
};

} // namespace orvanta
