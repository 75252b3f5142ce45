#pragma once

// Where the control socket lives and who may use it. The socket sits in a folder only this user
// can enter: $XDG_RUNTIME_DIR, else /tmp/orvanta-<uid> (made with mode 0700 when missing). The
// folder's owner and mode are checked before use. The socket's name is "orvanta-control" for
// the default data folder and "orvanta-control-<hash of the data folder>" otherwise, so two
// copies of one user (each with its own data folder) do not meet. --control-socket overrides
// the whole path.

#include <QString>

#include <optional>

namespace orvanta {

// Empty when `path` is a real folder (not a link) owned by `uid` that neither group nor others
// may enter; otherwise the reason it is refused. With `create`, a missing folder is made 0700.
QString checkPrivateFolder(const QString &path, unsigned uid, bool create);

struct ControlSocketLocation {
    QString path;  // empty when no usable folder was found
    QString error; // why, then
};

// `dataFolder`: the --data-dir value (empty for the default); `overridePath`: --control-socket.
ControlSocketLocation controlSocketLocation(const QString &dataFolder, const QString &overridePath);

// The user id of the process at the other end of a connected local socket, where the platform
// tells it (Linux: SO_PEERCRED).
std::optional<unsigned> localPeerUid(qintptr socketDescriptor);
// Whether a client may use the control socket: only this user (`ownUid`). On Linux a peer whose
// user cannot be told is refused; elsewhere the folder's mode is the guard.
bool controlPeerAllowed(std::optional<unsigned> peerUid, unsigned ownUid);
unsigned currentUserId();

} // namespace orvanta
