/*
 * These tests cover FolderPacker::zipFolder, which packs a folder into a zip inside an
 * orvanta-pack-* folder under the fake temp folder, and the packer's error log. Archives are read
 * back with libzip and checked with unzip -t. They are also compared, with zipcmp and entry by
 * entry, to an archive libzip writes itself, and unpacked and diffed against the source. The
 * fixture points HOME at its own folder so the error log lands where logLines() reads it, and
 * restores HOME afterwards. Further cases cover empty folders, unreadable files and folders,
 * same-named folders, cancellation in the middle of packing and where the log goes.
 */
#include "features/transfer/data/folder_packer.h"
#include "support/event_loop.h"
#include "support/fake_standard_folders.h"
#include "transfer/file_access.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <zip.h>

#include <map>

using namespace orvanta;
using namespace std::chrono_literals;

namespace {

// Missing parent folders are created first. ASSERT_TRUE in a void helper returns only from the
// helper, not from the calling test.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Entry name -> content, read back with libzip.
std::map<QString, QByteArray> readArchive(const QString &path)
{
    std::map<QString, QByteArray> entries;
    int code = 0;
    // ZIP_CHECKCONS makes libzip check the archive's consistency on open, so a malformed archive
    // fails here with its libzip error code.
    zip_t *archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    EXPECT_TRUE(archive) << "libzip error " << code;
    if (!archive)
        return entries;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(archive, zip_uint64_t(i), 0, &st);
        // Every file entry must be deflated, empty ones included. Only names ending in '/'
        // (folders) are exempt.
        if (!QByteArray(st.name).endsWith('/')) // a folder entry is stored, and empty
            EXPECT_EQ(st.comp_method, ZIP_CM_DEFLATE);
        // The buffer is sized to the entry, and the read must fill all st.size bytes of it.
        QByteArray data(qsizetype(st.size), Qt::Uninitialized);
        zip_file_t *f = zip_fopen_index(archive, zip_uint64_t(i), 0);
        EXPECT_EQ(zip_fread(f, data.data(), st.size), zip_int64_t(st.size));
        zip_fclose(f);
        // ZIP_FL_ENC_STRICT reads the name strictly by the archive's own encoding flags, so a
        // non-ASCII name matches only if it is stored as UTF-8.
        entries[QString::fromUtf8(zip_get_name(archive, zip_uint64_t(i), ZIP_FL_ENC_STRICT))] = data;
    }
    // zip_discard closes the archive without writing anything back.
    zip_discard(archive);
    return entries;
}

// What an archive says of one entry, beyond its content.
struct EntryFacts {
    QString name;
    zip_uint64_t size = 0;
    zip_uint32_t crc = 0;
    zip_uint16_t method = 0;
    time_t mtime = 0;
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    bool operator==(const EntryFacts &) const = default;
};

std::vector<EntryFacts> entryFacts(const QString &path)
{
    std::vector<EntryFacts> facts;
    int code = 0;
    zip_t *archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    if (!archive)
        return facts;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(archive, zip_uint64_t(i), 0, &st);
        // Aggregate initialisation fills name through mtime; opsys and attributes are filled by
        // the call that follows.
        EntryFacts entry{QString::fromUtf8(st.name), st.size, st.crc, st.comp_method, st.mtime};
        zip_file_get_external_attributes(archive, zip_uint64_t(i), 0, &entry.opsys, &entry.attributes);
        facts.push_back(entry);
    }
    zip_discard(archive);
    return facts;
}

// The archive libzip writes when it reads and deflates the files itself: the reference the
// packer's output must match in everything but the compressed bytes.
QString referenceArchive(const QString &path, const QString &folder, time_t mtime)
{
    QStringList files;
    // The iterator takes files only, hidden ones included, so the reference never has folder
    // entries.
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(it.next());
    // Sorted paths give the entry order that the packer's archive must also have.
    std::sort(files.begin(), files.end());
    const QString rootName = QFileInfo(folder).fileName();
    int code = 0;
    zip_t *archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    EXPECT_TRUE(archive);
    for (const QString &file : files) {
        zip_source_t *source = zip_source_file(archive, QFile::encodeName(file).constData(), 0, -1);
        // Each entry name is the folder's own name, a slash, and the path below the folder, e.g.
        // "Folder 写真/sub/also-empty".
        const QByteArray name = (rootName + QDir(folder).relativeFilePath(file).prepend(QLatin1Char('/'))).toUtf8();
        const zip_int64_t index = zip_file_add(archive, name.constData(), source, ZIP_FL_ENC_UTF_8);
        // Deflate at level 6, with the caller's mtime, so that the two archives may differ only in
        // their compressed bytes.
        zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_DEFLATE, 6);
        zip_file_set_mtime(archive, zip_uint64_t(index), mtime, 0);
    }
    EXPECT_EQ(zip_close(archive), 0);
    return path;
}

// Returns the exit code, or -1 after a 60-second timeout or a crash. Output holds standard output
// and standard error together, and is left untouched on timeout.
int runTool(const QString &program, const QStringList &arguments, QString *output)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(60000))
        return -1;
    *output = QString::fromUtf8(process.readAll());
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// Compressible text of exactly `size` bytes: numbers joined by a short UTF-8 word, with a line
// feed in place of the word every eleventh item (i = 0, 11, 22…).
QByteArray textLike(qsizetype size)
{
    QByteArray text;
    for (int i = 0; text.size() < size; ++i)
        text += QByteArray::number(i * 7919 % 100003) + (i % 11 ? " 転送 " : "\n");
    return text.left(size);
}

// Incompressible bytes, each the top byte of a 32-bit draw. Because the size seeds the generator,
// the same size always gives the same bytes.
QByteArray noise(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(size);
    for (char &byte : bytes)
        byte = char(generator.generate() >> 24);
    return bytes;
}

struct PackCase {
    const char *name;
    std::vector<std::pair<const char *, QByteArray>> files; // path under the folder, content
};

// Lists the packer's working folders left in the temp folder; after a failure or a cancel there
// must be none.
QStringList packDirs(const QString &tempFolder)
{
    return QDir(tempFolder).entryList({QStringLiteral("orvanta-pack-*")}, QDir::Dirs | QDir::NoDotAndDotDot);
}

class FolderPackerTest : public ::testing::Test {
protected:
    QTemporaryDir m_root;
    QString source(const QString &relative) const { return m_root.filePath(QStringLiteral("src/") + relative); }
    QString tempFolder() const { return m_root.filePath(QStringLiteral("tmp")); }
    QString logFolder() const { return m_root.filePath(QStringLiteral("home")); }
    test::FakeStandardFolders m_folders;
    FolderPacker m_packer{m_folders};
    // HOME is read when the fixture is constructed and put back in TearDown.
    QByteArray m_savedHome = qgetenv("HOME");

    QStringList logLines() const
    {
        QFile log(QDir(logFolder()).filePath(QStringLiteral("orvanta_folder_error.log")));
        if (!log.open(QIODevice::ReadOnly))
            return {};
        // A missing log reads as no lines.
        return QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    void SetUp() override
    {
        QDir().mkpath(logFolder());
        m_folders.tempPath = tempFolder();
        m_folders.homePath = m_root.filePath(QStringLiteral("profile"));
        // With HOME pointing at the log folder, folderErrorLogPath() resolves there.
        qputenv("HOME", logFolder().toUtf8());
    }
    void TearDown() override { qputenv("HOME", m_savedHome); }
};

} // namespace

TEST_F(FolderPackerTest, PacksEveryFileUnderTheFolderName)
{
    writeFile(source(QStringLiteral("Photos/a.jpg")), "aaaa");
    writeFile(source(QStringLiteral("Photos/sub/b.jpg")), QByteArray(100000, 'b'));
    writeFile(source(QStringLiteral("Photos/sub/deeper/写真.txt")), "日本語");
    writeFile(source(QStringLiteral("Photos/empty.bin")), QByteArray());
    // A chain of folders holding only folders gets a single entry, for the innermost one;
    // only-dirs itself gets none.
    QDir().mkpath(source(QStringLiteral("Photos/only-dirs/inner")));

    const auto file = test::runTask(m_packer.zipFolder(source(QStringLiteral("Photos"))));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->fileName, "Photos.zip");
    EXPECT_EQ(file->mimeType, "application/zip");
    EXPECT_FALSE(file->relativePath);
    // fileId must be 36 characters long.
    EXPECT_EQ(file->fileId.size(), 36);
    ASSERT_TRUE(file->localPath);
    EXPECT_EQ(QFileInfo(*file->localPath).fileName(), "Photos.zip");
    // Each archive lies in its own orvanta-pack-* folder under the temp folder.
    EXPECT_TRUE(file->localPath->startsWith(tempFolder() + QStringLiteral("/orvanta-pack-")));
    EXPECT_EQ(file->fileSize, QFileInfo(*file->localPath).size());

    const auto entries = readArchive(*file->localPath);
    const std::map<QString, QByteArray> expected = {
        {QStringLiteral("Photos/a.jpg"), "aaaa"},
        {QStringLiteral("Photos/empty.bin"), QByteArray()},
        {QStringLiteral("Photos/only-dirs/inner/"), QByteArray()},
        {QStringLiteral("Photos/sub/b.jpg"), QByteArray(100000, 'b')},
        {QStringLiteral("Photos/sub/deeper/写真.txt"), "日本語"},
    };
    EXPECT_EQ(entries, expected);
    EXPECT_TRUE(logLines().isEmpty());

    QProcess unzip;
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-t"), *file->localPath});
    ASSERT_TRUE(unzip.waitForFinished(30000));
    EXPECT_EQ(unzip.exitCode(), 0) << unzip.readAll().toStdString();
}

class FolderPackerContentTest : public FolderPackerTest, public ::testing::WithParamInterface<PackCase> {};

// Every folder packs into an archive that unzip accepts, that holds every file byte for byte,
// and whose entries (names, order, sizes, CRC, method, time, attributes) are those libzip
// writes when it deflates the same files itself.
TEST_P(FolderPackerContentTest, ArchiveMatchesTheFilesAndLibzipsOwnArchive)
{
    const PackCase &c = GetParam();
    const QString folder = source(QStringLiteral("Folder 写真"));
    for (const auto &[path, content] : c.files)
        writeFile(folder + QLatin1Char('/') + QString::fromUtf8(path), content);
    // The first file gets unusual permission bits (read for owner and group, execute for owner),
    // so the attribute comparison with the reference covers a mode other than the default.
    QFile::setPermissions(folder + QLatin1Char('/') + QString::fromUtf8(c.files.front().first),
                          QFile::ReadOwner | QFile::ReadGroup | QFile::ExeOwner);

    const auto file = test::runTask(m_packer.zipFolder(folder));
    ASSERT_TRUE(file && file->localPath);
    std::map<QString, QByteArray> expected;
    for (const auto &[path, content] : c.files)
        expected[QStringLiteral("Folder 写真/") + QString::fromUtf8(path)] = content;
    EXPECT_EQ(readArchive(*file->localPath), expected);

    QString output;
    EXPECT_EQ(runTool(QStringLiteral("unzip"), {QStringLiteral("-t"), *file->localPath}, &output), 0) << output.toStdString();
    const auto facts = entryFacts(*file->localPath);
    // One entry per file: none of the cases below makes a folder entry.
    ASSERT_EQ(facts.size(), c.files.size());
    // The reference takes the packer's entry time, since the two archives are written at different
    // moments.
    const QString reference = referenceArchive(m_root.filePath(QStringLiteral("reference.zip")), folder, facts.front().mtime);
    EXPECT_EQ(runTool(QStringLiteral("zipcmp"), {QStringLiteral("-p"), QStringLiteral("-t"), reference, *file->localPath}, &output), 0)
        << output.toStdString();
    EXPECT_EQ(facts, entryFacts(reference));
}

// Each test is named after its case. The cases are empty files, nested non-ASCII paths, a text
// file of 3 MiB plus 12345 bytes, and random data that deflate cannot shrink.
INSTANTIATE_TEST_SUITE_P(
    Folders, FolderPackerContentTest,
    ::testing::Values(
        PackCase{"emptyFiles", {{"empty.txt", QByteArray()}, {"sub/also-empty", QByteArray()}, {"z.txt", "z"}}},
        PackCase{"nestedJapanese",
                 {{"a.txt", "a"}, {"写真/旅行/京都.txt", textLike(5000)}, {"写真/b/c/d/e.bin", noise(3000)}}},
        PackCase{"overTheSliceSize", {{"big.log", textLike(3 * 1024 * 1024 + 12345)}, {"small.txt", "s"}}},
        PackCase{"incompressible", {{"photo.jpg", noise(2 * 1024 * 1024 + 7)}, {"clip.mp4", noise(300000)}}}),
    [](const ::testing::TestParamInfo<PackCase> &info) { return std::string(info.param.name); });

// Unpacked, the archive is the folder again, empty subfolders and all; a subfolder that holds
// only an empty one needs no entry of its own, and one whose files are left out still comes back.
TEST_F(FolderPackerTest, EmptySubfoldersComeBackWhenUnpacked)
{
    const QString folder = source(QStringLiteral("Tree"));
    writeFile(folder + QStringLiteral("/a.txt"), "a");
    writeFile(folder + QStringLiteral("/full/b.txt"), "b");
    QDir().mkpath(folder + QStringLiteral("/full/empty"));
    QDir().mkpath(folder + QStringLiteral("/hollow/inside/deepest"));
    QDir().mkpath(folder + QStringLiteral("/空のフォルダ"));
    QDir().mkpath(folder + QStringLiteral("/links"));
    // The links folder holds only a symbolic link, which is neither followed nor stored, so the
    // archive keeps links/ as an empty folder entry.
    QFile::link(folder + QStringLiteral("/a.txt"), folder + QStringLiteral("/links/to-a"));

    const auto file = test::runTask(m_packer.zipFolder(folder));
    ASSERT_TRUE(file && file->localPath);
    QStringList names;
    for (const auto &[name, content] : readArchive(*file->localPath))
        names.append(name);
    // The names come in map order. hollow/inside/deepest/ is the only entry under hollow, because
    // the folders above it come back when it is unpacked.
    EXPECT_EQ(names, QStringList({QStringLiteral("Tree/a.txt"), QStringLiteral("Tree/full/b.txt"),
                                  QStringLiteral("Tree/full/empty/"), QStringLiteral("Tree/hollow/inside/deepest/"),
                                  QStringLiteral("Tree/links/"), QStringLiteral("Tree/空のフォルダ/")}));

    const QString out = m_root.filePath(QStringLiteral("out"));
    QString output;
    ASSERT_EQ(runTool(QStringLiteral("unzip"), {QStringLiteral("-q"), *file->localPath, QStringLiteral("-d"), out}, &output), 0)
        << output.toStdString();
    // The symbolic link is not followed, so its folder comes back empty.
    QFile::remove(folder + QStringLiteral("/links/to-a"));
    // Once the link is removed from the source, diff -r finds the unpacked tree equal to it, empty
    // folders included.
    EXPECT_EQ(runTool(QStringLiteral("diff"), {QStringLiteral("-r"), folder, out + QStringLiteral("/Tree")}, &output), 0)
        << output.toStdString();
}

// A folder with no files, even if it has subfolders, gives an empty optional rather than an error.
// It also leaves no working folder behind and logs nothing.
TEST_F(FolderPackerTest, EmptyFolderGivesNoArchive)
{
    QDir().mkpath(source(QStringLiteral("Empty")));
    QDir().mkpath(source(QStringLiteral("Hollow/a/b")));
    QDir().mkpath(source(QStringLiteral("Hollow/c")));
    for (const char *name : {"Empty", "Hollow"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(test::runTask(m_packer.zipFolder(source(QString::fromUtf8(name)))));
    }
    EXPECT_TRUE(packDirs(tempFolder()).isEmpty());
    EXPECT_TRUE(logLines().isEmpty());
}

TEST_F(FolderPackerTest, UnreadableFileIsLeftOutAndLogged)
{
    writeFile(source(QStringLiteral("Docs/ok.txt")), "fine");
    writeFile(source(QStringLiteral("Docs/locked.txt")), "secret");
    std::optional<TransferFile> file;
    {
        // The guard is scoped to the packing alone, so the file's permissions (and, on Linux, the
        // thread's capabilities) are restored before the checks run. A skip inside the block still
        // runs the guard's destructor.
        test::UnreadableGuard guard(source(QStringLiteral("Docs/locked.txt")));
        if (!guard.works())
            GTEST_SKIP() << "cannot make a file unreadable here";
        file = test::runTask(m_packer.zipFolder(source(QStringLiteral("Docs"))));
    }
    ASSERT_TRUE(file);
    const auto entries = readArchive(*file->localPath);
    EXPECT_EQ(entries.size(), 1u);
    EXPECT_TRUE(entries.count(QStringLiteral("Docs/ok.txt")));

    const QStringList lines = logLines();
    ASSERT_EQ(lines.size(), 1);
    // A bracketed date and time with milliseconds, and optionally three more digits, then the
    // source tag. path is the folder being walked, and error must begin with the unreadable file's
    // path and ": ".
    const QRegularExpression shape(
        QStringLiteral("^\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}(\\d{3})?\\] source=zipFolder:readFile path=(.*) error=(.*)$"));
    const auto match = shape.match(lines.first());
    ASSERT_TRUE(match.hasMatch()) << lines.first().toStdString();
    EXPECT_EQ(match.captured(2), source(QStringLiteral("Docs")));
    EXPECT_TRUE(match.captured(3).startsWith(source(QStringLiteral("Docs/locked.txt")) + QStringLiteral(": ")));
}

TEST_F(FolderPackerTest, FolderThatCannotBeWalkedFails)
{
    writeFile(source(QStringLiteral("Mixed/a.txt")), "a");
    writeFile(source(QStringLiteral("Mixed/closed/b.txt")), "b");
    // A missing folder and a plain file both throw Error, unlike an empty folder, which gives no
    // archive.
    EXPECT_THROW(test::runTask(m_packer.zipFolder(source(QStringLiteral("Missing")))), Error);
    writeFile(source(QStringLiteral("plain.txt")), "x");
    EXPECT_THROW(test::runTask(m_packer.zipFolder(source(QStringLiteral("plain.txt")))), Error);

    // This guard lives until the end of the test, so the folder stays closed for the last check
    // and is reopened before the fixture's temporary folder is removed.
    test::UnreadableGuard guard(source(QStringLiteral("Mixed/closed")));
    if (!guard.works())
        GTEST_SKIP() << "cannot make a folder unreadable here";
    EXPECT_THROW(test::runTask(m_packer.zipFolder(source(QStringLiteral("Mixed")))), Error);
    // A walk that fails leaves no working folder behind.
    EXPECT_TRUE(packDirs(tempFolder()).isEmpty());
}

TEST_F(FolderPackerTest, SameNamedFoldersGetTheirOwnArchives)
{
    writeFile(source(QStringLiteral("one/Album/x.txt")), "first");
    writeFile(source(QStringLiteral("two/Album/x.txt")), "second");
    const auto first = test::runTask(m_packer.zipFolder(source(QStringLiteral("one/Album"))));
    const auto second = test::runTask(m_packer.zipFolder(source(QStringLiteral("two/Album"))));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->fileName, "Album.zip");
    EXPECT_EQ(second->fileName, "Album.zip");
    // Separate working folders keep two archives of the same name apart.
    EXPECT_NE(*first->localPath, *second->localPath);
    EXPECT_EQ(readArchive(*first->localPath)[QStringLiteral("Album/x.txt")], "first");
    EXPECT_EQ(readArchive(*second->localPath)[QStringLiteral("Album/x.txt")], "second");
}

TEST_F(FolderPackerTest, CancelEndsTheWaitAtOnceAndRemovesThePartialArchive)
{
    // Incompressible data, large enough that packing is still running when the cancel comes.
    QByteArray block(4 * 1024 * 1024, Qt::Uninitialized);
    // Twenty-four random 4 MiB files give 96 MiB that deflate cannot shrink.
    for (int i = 0; i < 24; ++i) {
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
        writeFile(source(QStringLiteral("Big/part%1.bin").arg(i)), block);
    }
    bool progressed = false;
    // The first report comes once the folder is walked, before any data is packed.
    QObject::connect(&m_packer, &FolderPacker::progressChanged,
                     [&](const PackingProgress &p) { progressed = progressed || p.filesTotal == 24; });

    std::optional<std::optional<TransferFile>> outcome;
    // The coroutine writes its result through the pointer. The outer optional stays empty until
    // the wait ends, and the inner one holds zipFolder's answer.
    auto run = [](FolderPacker *packer, QString folder, std::optional<std::optional<TransferFile>> *out) -> QCoro::Task<void> {
        auto packing = packer->zipFolder(folder);
        *out = co_await packing;
    };
    // The task starts at once and runs until it first suspends, by which point the packer must
    // report that it is running.
    run(&m_packer, source(QStringLiteral("Big")), &outcome);
    EXPECT_TRUE(m_packer.isRunning());
    ASSERT_TRUE(test::runUntil([&] { return progressed; }, 20s)) << "packing never reported progress";
    m_packer.cancelZipping();
    // The wait ends without another turn of the event loop.
    ASSERT_TRUE(outcome);
    // A cancelled pack yields an empty optional rather than an exception.
    EXPECT_FALSE(*outcome);
    EXPECT_TRUE(m_packer.isCancelled());
    EXPECT_FALSE(m_packer.isRunning());
    // The worker notices within one buffer and removes its folder with the partial archive.
    EXPECT_TRUE(test::runUntil([&] { return packDirs(tempFolder()).isEmpty(); }, 5s)) << packDirs(tempFolder()).join(' ').toStdString();
    EXPECT_TRUE(logLines().isEmpty());

    // The packer works again afterwards.
    writeFile(source(QStringLiteral("Small/a.txt")), "a");
    // A new pack succeeds and clears the cancelled state.
    EXPECT_TRUE(test::runTask(m_packer.zipFolder(source(QStringLiteral("Small")))));
    EXPECT_FALSE(m_packer.isCancelled());
}

TEST_F(FolderPackerTest, LogGoesToHomeOrThePlatformsHomeAndNeverFails)
{
    // The log file lies directly in HOME.
    EXPECT_EQ(m_packer.folderErrorLogPath(), QDir(logFolder()).filePath(QStringLiteral("orvanta_folder_error.log")));
    test::runTask(m_packer.logFolderError(QStringLiteral("dropped"), QStringLiteral("/x/フォルダ"), QStringLiteral("boom")));
    const QStringList lines = logLines();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines.first().endsWith(QStringLiteral("] source=dropped path=/x/フォルダ error=boom")));

    qunsetenv("HOME"); // as usual on Windows
    // Without HOME, the log path falls back to the standard folders' home path.
    EXPECT_EQ(m_packer.folderErrorLogPath(), QDir(m_folders.homePath).filePath(QStringLiteral("orvanta_folder_error.log")));
    // The profile folder does not exist: the failure is only logged.
    EXPECT_NO_THROW(test::runTask(m_packer.logFolderError(QStringLiteral("pickFolder"), QStringLiteral("p"), QStringLiteral("e"))));
}
