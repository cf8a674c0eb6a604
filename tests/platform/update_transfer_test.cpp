// The update flow's transfers against a real local HTTPS server started by
// each test (its certificate authority made at test time), and the
// unpacking of real zip archives, hostile ones included.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>

#include "https_server.h"
#include "platform/http_client.h"
#include "platform/unzip.h"
#include "test_support.h"
#include "zip_maker.h"

namespace {

using platform::HttpClient;
using platform::UnzipResult;
using testhttps::HttpsServer;
using testzip::ZipEntry;

// Runs `fn` in a child process whose files may not grow beyond `bytes`, as
// on a full disk; returns fn's result (which must lie in -100..100).
int WithFileSizeLimit(std::uint64_t bytes, const std::function<int()>& fn) {
    // The rlimit is set only in a forked child so the test runner's own files stay unlimited.
    // RLIMIT_FSIZE caps each single file the child writes, not the disk total. The exit status
    // carries 0..255, so fn's result is shifted by 100: a result of -1 exits as 99 and reads back
    // as 99 - 100 = -1. A child that dies by a signal gives -1000, which matches no expected code.
    const pid_t pid = fork();
    if (pid == 0) {
        // Without this, the first write past the limit would raise SIGXFSZ and kill the child, so
        // the parent would see -1000 instead of the write error under test.
        signal(SIGXFSZ, SIG_IGN);
        // Soft and hard limit are both `bytes`, so the child cannot raise its own limit again.
        rlimit limit{bytes, bytes};
        setrlimit(RLIMIT_FSIZE, &limit);
        // _exit skips atexit handlers and stdio flushing, so state inherited from the parent's
        // test runner is not flushed or torn down a second time.
        _exit(fn() + 100);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) - 100 : -1000;
}

// Every file and every folder is listed, relative to `folder` and sorted, so comparisons do not
// depend on directory order and an empty result means not even a subfolder was created.
std::vector<std::string> FilesBelow(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
        out.push_back(std::filesystem::relative(e.path(), folder).string());
    std::sort(out.begin(), out.end());
    return out;
}

// Byte i is 'a' + 7i mod 26, so 0 gives 'a', 1 gives 'h' and 4 gives 'c' (28 mod 26 = 2). Since 7
// and 26 share no factor, the cycle is 26 bytes long. The data is never all one byte, so a cut or
// shifted copy fails the comparison.
std::string Pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7) % 26);
    return s;
}

class TransferTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.Running()) << "the test server did not start";
        // Without this CA file the client checks against the system store and refuses the server,
        // as the unknown-authority test shows.
        client.SetCaFile(server.CaFile());
        platform::HttpLimits limits;
        limits.connectTimeoutMs = 1500;
        limits.stallTimeoutS = 3;
        limits.textTimeoutMs = 4000;
        // A 64-byte text cap makes zeros/65 exactly one byte too many.
        limits.maxTextBytes = 64;
        // 256 KiB is 262144 bytes: 300 * 1024 = 307200 and 300000 lie above it, while 10 * 10240 =
        // 102400 and 200 * 1024 = 204800 fit.
        limits.maxDownloadBytes = 256 * 1024;
        client.SetLimits(limits);
    }

    // Members are built in this order and destroyed in reverse, and each test gets a fresh server,
    // client and folder.
    HttpsServer server;
    HttpClient client;
    testsupport::TempDir dir;
};

TEST_F(TransferTest, GetTextReturnsTheBodyOfAVerifiedHttpsAnswer) {
    server.Put("k7/version", "1.0.10\n");
    std::string body;
    EXPECT_EQ(client.GetText(server.Url("k7/version"), body), HttpClient::kOk);
    EXPECT_EQ(body, "1.0.10\n");
    // A few redirects within https are followed.
    EXPECT_EQ(client.GetText(server.Url("redirect/2/k7/version"), body), HttpClient::kOk);
    EXPECT_EQ(body, "1.0.10\n");
}

TEST_F(TransferTest, GetTextRefusesWhatIsNotAWholeVerifiedAnswer) {
    server.Put("version", "1.0.10");
    testhttps::SilentServer silent;
    struct Case {
        const char* what;
        std::string url;
        int expected;
    } cases[] = {
        {"plain http", "http://127.0.0.1:" + std::to_string(server.Port()) + "/version", HttpClient::kNoSession},
        {"not found (short body)", server.Url("status/404/NotFound"), HttpClient::kFailed},
        {"server error", server.Url("status/500/1.0.0"), HttpClient::kFailed},
        {"name not in the certificate", "https://localhost:" + std::to_string(server.Port()) + "/version",
         HttpClient::kFailed},
        {"too many redirects", server.Url("redirect/6/version"), HttpClient::kFailed},
        {"redirect to http", server.Url("to-http/version"), HttpClient::kFailed},
        {"answer over the size cap", server.Url("zeros/65"), HttpClient::kFailed},
        {"silent server", silent.Url("version"), HttpClient::kFailed},
        {"server down", "https://127.0.0.1:" + std::to_string(testhttps::ClosedPort()) + "/version",
         HttpClient::kFailed},
    };
    for (const Case& c : cases) {
        // Starting from "old" shows that every failing call empties the output rather than leaving
        // it untouched.
        std::string body = "old";
        EXPECT_EQ(client.GetText(c.url, body), c.expected) << c.what;
        EXPECT_EQ(body, "") << c.what;
    }
    // Neither the plain http address nor the redirect to it, nor the name
    // the certificate does not cover, ever asked for the file.
    for (const std::string& path : server.Requests()) EXPECT_NE(path, "/version");
}

TEST_F(TransferTest, AnUnknownCertificateAuthorityIsATransferFailure) {
    server.Put("version", "1.0.10");
    testsupport::TempDir other;
    testhttps::Certificates foreign;
    ASSERT_TRUE(testhttps::MakeCertificates(other.path(), foreign));
    client.SetCaFile(foreign.caFile);
    std::string body;
    EXPECT_EQ(client.GetText(server.Url("version"), body), HttpClient::kFailed);
    // Nor does the system's store know the test authority.
    HttpClient system;
    EXPECT_EQ(system.GetText(server.Url("version"), body), HttpClient::kFailed);
    // An empty request log shows that neither client got past the TLS handshake to send a request.
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(TransferTest, DownloadWritesTheFileAndPostsTheProgressSteps) {
    const std::string bytes = Pattern(10 * 10240);
    server.Put("pkg.zip", bytes);
    const std::string target = dir / "pkg.zip";
    // An older file already stands at the target, so the later read shows that the download
    // replaced it.
    testsupport::WriteFile(target, "an older package");
    std::vector<int> progress;
    ASSERT_EQ(client.Download(server.Url("pkg.zip"), target, [&](int v) { progress.push_back(v); }), HttpClient::kOk);
    EXPECT_EQ(testsupport::ReadFile(target), bytes);
    // After a successful download, no file named target plus ".part" is left.
    EXPECT_FALSE(testsupport::Exists(target + ".part"));
    // Ten steps of 10240 bytes, 90 shared out over them after 10.
    EXPECT_EQ(progress, (std::vector<int>{0, 2, 8, 10, 19, 28, 37, 46, 55, 64, 73, 82, 91, 100}));

    // A last short read counts as a step; values never pass 100.
    server.Put("odd.zip", Pattern(25000));
    progress.clear();
    ASSERT_EQ(client.Download(server.Url("odd.zip"), dir / "odd.zip", [&](int v) { progress.push_back(v); }),
              HttpClient::kOk);
    EXPECT_EQ(progress, (std::vector<int>{0, 2, 8, 10, 55, 100}));
}

TEST_F(TransferTest, AFailedDownloadLeavesNoFileThatLooksComplete) {
    server.Put("pkg.zip", Pattern(50000));
    server.Put("huge.zip", Pattern(300 * 1024));  // announced beyond the cap
    struct Case {
        const char* what;
        std::string url;
        int expected;
    } cases[] = {
        {"cut in the middle", server.Url("cut/pkg.zip"), HttpClient::kFailed},
        {"not found", server.Url("status/404/x"), HttpClient::kFailed},
        {"announced beyond the cap", server.Url("huge.zip"), HttpClient::kFailed},
        {"streamed beyond the cap", server.Url("zeros/300000"), HttpClient::kFailed},
        {"plain http", "http://127.0.0.1:" + std::to_string(server.Port()) + "/pkg.zip", HttpClient::kNoSession},
    };
    for (const Case& c : cases) {
        // The old file is written again before each case, so the Exists check below shows whether
        // that failing download removed it.
        const std::string target = dir / "pkg.zip";
        testsupport::WriteFile(target, "an older package");
        std::vector<int> progress;
        EXPECT_EQ(client.Download(c.url, target, [&](int v) { progress.push_back(v); }), c.expected) << c.what;
        // Without a session nothing is touched; once one is open, the old
        // file goes first.
        EXPECT_EQ(testsupport::Exists(target), c.expected == HttpClient::kNoSession) << c.what;
        EXPECT_FALSE(testsupport::Exists(target + ".part")) << c.what;
        // Even when no session opens, 0 is posted first. A failure never posts 100 as its last
        // value.
        ASSERT_FALSE(progress.empty()) << c.what;
        EXPECT_EQ(progress.front(), 0) << c.what;
        EXPECT_NE(progress.back(), 100) << c.what;
    }
}

TEST_F(TransferTest, CancelEndsADownloadAfterItsCurrentChunk) {
    server.Put("pkg.zip", Pattern(200 * 1024));
    const std::string target = dir / "pkg.zip";
    std::atomic<int> result{99};
    std::vector<int> progress;
    // `started` is set only once progress reaches 10, so Cancel lands while the chunks are still
    // flowing. `progress` is written by the worker and read here only after join.
    std::atomic<bool> started{false};
    std::thread t([&] {
        result = client.Download(server.Url("trickle/20/pkg.zip"), target, [&](int v) {
            progress.push_back(v);
            if (v >= 10) started = true;
        });
    });
    ASSERT_TRUE(testsupport::WaitUntil([&] { return started.load(); }, std::chrono::seconds(10)));
    client.Cancel();
    t.join();
    EXPECT_EQ(result.load(), HttpClient::kCancelled);
    EXPECT_FALSE(testsupport::Exists(target));
    EXPECT_FALSE(testsupport::Exists(target + ".part"));
    // A cancelled download still ends its progress with 100, even though no file is left.
    EXPECT_EQ(progress.back(), 100);

    // After Shutdown nothing starts any more.
    client.Shutdown();
    std::string body;
    EXPECT_EQ(client.GetText(server.Url("pkg.zip"), body), HttpClient::kCancelled);
    EXPECT_EQ(client.Download(server.Url("pkg.zip"), target), HttpClient::kCancelled);
    EXPECT_FALSE(testsupport::Exists(target));
}

TEST_F(TransferTest, ADownloadOntoAFullDiskFailsAndLeavesNothing) {
    server.Put("pkg.zip", Pattern(100 * 1024));
    const std::string target = dir / "pkg.zip";
    // The download runs in the forked child, which holds a copy of the already configured client.
    // A 20000-byte limit cuts the 102400-byte package partway, and the parent then checks what the
    // child left on disk.
    const int r = WithFileSizeLimit(20000, [&] { return client.Download(server.Url("pkg.zip"), target); });
    EXPECT_EQ(r, HttpClient::kFailed);
    EXPECT_FALSE(testsupport::Exists(target));
    EXPECT_FALSE(testsupport::Exists(target + ".part"));
}

// ---- unpacking ------------------------------------------------------------------

class UnzipTest : public ::testing::Test {
protected:
    // Output goes to dir/temp, apart from the archives written in dir, so FilesBelow(Out()) sees
    // only what was unpacked.
    void SetUp() override { testsupport::MakeDirs(Out()); }
    std::string Out() const { return dir / "temp"; }
    // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions returning
    // void. On failure the path is still returned, and the unpack that follows fails on it.
    std::string Zip(const std::vector<ZipEntry>& entries, const std::string& name = "pkg.zip") {
        const std::string path = dir / name;
        EXPECT_TRUE(testzip::MakeZip(path, entries));
        return path;
    }
    testsupport::TempDir dir;
};

TEST_F(UnzipTest, UnpacksFoldersFilesAndTheProgramBit) {
    const std::string zip = Zip({{"Keyboard-Software-1.0.10", "#!/bin/sh\n", S_IFREG | 0755},
                                 {"doc/", "", S_IFDIR | 0755},
                                 {"doc/readme.txt", "hello"},
                                 {"data\\table.bin", Pattern(5000)},
                                 {"./notes/./a.txt", "a"}});
    // The backslash name comes out as data/table.bin, and "./notes/./a.txt" as notes/a.txt. The
    // folders data and notes are made although the archive holds no entries for them.
    ASSERT_EQ(platform::UnpackZip(zip, Out()), UnzipResult::Ok);
    EXPECT_EQ(FilesBelow(Out()), (std::vector<std::string>{"Keyboard-Software-1.0.10", "data", "data/table.bin", "doc",
                                                           "doc/readme.txt", "notes", "notes/a.txt"}));
    EXPECT_EQ(testsupport::ReadFile(Out() + "/data/table.bin"), Pattern(5000));
    struct stat st {};
    ASSERT_EQ(stat((Out() + "/Keyboard-Software-1.0.10").c_str(), &st), 0);
    // The 0755 mode keeps the owner's execute bit; readme.txt was given mode 0 and gets none.
    EXPECT_NE(st.st_mode & S_IXUSR, 0u);
    ASSERT_EQ(stat((Out() + "/doc/readme.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & S_IXUSR, 0u);
    // Unpacking the same package again replaces what the first left.
    EXPECT_EQ(platform::UnpackZip(zip, Out()), UnzipResult::Ok);
}

TEST_F(UnzipTest, RefusesAnArchiveThatWouldLeaveItsFolderOrHoldsLinks) {
    struct Case {
        const char* what;
        ZipEntry bad;
        UnzipResult expected;
    } cases[] = {
        {"parent folder", {"../escaped", "x"}, UnzipResult::UnsafeEntry},
        {"parent inside", {"a/../../escaped", "x"}, UnzipResult::UnsafeEntry},
        {"backslash parent", {"a\\..\\..\\escaped", "x"}, UnzipResult::UnsafeEntry},
        {"absolute", {"/tmp/escaped", "x"}, UnzipResult::UnsafeEntry},
        {"drive letter", {"C:\\escaped", "x"}, UnzipResult::UnsafeEntry},
        {"symbolic link", {"link", "/etc/passwd", S_IFLNK | 0777}, UnzipResult::UnsafeEntry},
        {"named pipe", {"pipe", "", S_IFIFO | 0644}, UnzipResult::UnsafeEntry},
    };
    for (const Case& c : cases) {
        // A harmless entry first: nothing at all is written.
        const std::string zip = Zip({{"first.txt", "fine"}, c.bad});
        EXPECT_EQ(platform::UnpackZip(zip, Out()), c.expected) << c.what;
        EXPECT_TRUE(FilesBelow(Out()).empty()) << c.what;
        // "../escaped" taken from Out() would land in dir, the parent of Out(), so that is where
        // an escape would show.
        EXPECT_FALSE(testsupport::Exists(dir / "escaped")) << c.what;
    }
}

TEST_F(UnzipTest, RefusesArchivesThatUnpackTooLargeOrAreDamaged) {
    platform::UnzipLimits limits;
    limits.maxTotalBytes = 1024 * 1024;
    // Declared beyond the cap: refused before writing.
    std::string zip = Zip({{"small.txt", "fine"}, {"big.bin", std::string(3 * 1024 * 1024, '\0')}});
    EXPECT_EQ(platform::UnpackZip(zip, Out(), limits), UnzipResult::TooLarge);
    EXPECT_TRUE(FilesBelow(Out()).empty());

    // Sizes that lie in the archive's records: the checksum of what comes
    // out catches them, and the file written before is taken back.
    std::string bytes = testsupport::ReadFile(zip);
    // In a central directory record the uncompressed size sits 24 bytes after the "PK\x01\x02"
    // signature. In a local header it sits 22 bytes after "PK\x03\x04". Both are overwritten for
    // every entry, little-endian. The 3 MiB entry then claims 16 bytes and passes the
    // declared-size check.
    for (std::size_t at = 0; (at = bytes.find("PK\x01\x02", at)) != std::string::npos; at += 4)
        bytes.replace(at + 24, 4, std::string("\x10\x00\x00\x00", 4));  // uncompressed size: 16
    for (std::size_t at = 0; (at = bytes.find("PK\x03\x04", at)) != std::string::npos; at += 4)
        bytes.replace(at + 22, 4, std::string("\x10\x00\x00\x00", 4));
    testsupport::WriteFile(dir / "lying.zip", bytes);
    const UnzipResult lying = platform::UnpackZip(dir / "lying.zip", Out(), limits);
    // Either result is accepted, since the 16-byte claim can be caught by the checksum or by the
    // output growing past it.
    EXPECT_TRUE(lying == UnzipResult::Corrupt || lying == UnzipResult::TooLarge);
    EXPECT_TRUE(FilesBelow(Out()).empty());

    // maxTotalBytes stays set from above. Three one-byte entries against a limit of two gives
    // TooLarge.
    limits.maxEntries = 2;
    zip = Zip({{"a", "1"}, {"b", "2"}, {"c", "3"}}, "many.zip");
    EXPECT_EQ(platform::UnpackZip(zip, Out(), limits), UnzipResult::TooLarge);

    testsupport::WriteFile(dir / "not.zip", "this is not an archive at all");
    // A file that is not an archive and a file that does not exist give the same result.
    EXPECT_EQ(platform::UnpackZip(dir / "not.zip", Out()), UnzipResult::CannotOpen);
    EXPECT_EQ(platform::UnpackZip(dir / "missing.zip", Out()), UnzipResult::CannotOpen);
    // A package whose data was damaged in transit fails its checksum.
    bytes = testsupport::ReadFile(Zip({{"a.txt", Pattern(4000)}}, "damaged.zip"));
    // Offset 60 lies past the 30-byte fixed local header and the 5-byte name. XOR with 0x55
    // changes the byte whatever its value.
    bytes[60] = static_cast<char>(bytes[60] ^ 0x55);
    testsupport::WriteFile(dir / "damaged.zip", bytes);
    EXPECT_EQ(platform::UnpackZip(dir / "damaged.zip", Out()), UnzipResult::Corrupt);
    EXPECT_TRUE(FilesBelow(Out()).empty());
}

TEST_F(UnzipTest, AFullDiskTakesBackWhatWasWritten) {
    const std::string zip = Zip({{"a.bin", Pattern(8000)}, {"sub/b.bin", Pattern(64 * 1024)}});
    // The limit is per file: a.bin at 8000 bytes fits under 16384, while sub/b.bin at 65536 fails
    // at 16384 bytes. The empty folder afterwards shows that a.bin and sub were removed as well.
    const int r = WithFileSizeLimit(16 * 1024, [&] { return static_cast<int>(platform::UnpackZip(zip, Out())); });
    EXPECT_EQ(r, static_cast<int>(UnzipResult::WriteFailed));
    EXPECT_TRUE(FilesBelow(Out()).empty());
}

TEST(SafeEntryPathTest, KeepsNamesInsideTheFolder) {
    // Backslashes become slashes, while "./" and doubled slashes drop out. A trailing slash stays,
    // marking a folder. Any "..", a leading slash or backslash, or a drive-style "c:" gives "". So
    // do "" and "./", which name nothing, while "..." is an ordinary name.
    const std::pair<const char*, const char*> cases[] = {
        {"a/b.txt", "a/b.txt"}, {"a\\b.txt", "a/b.txt"}, {"./a//b", "a/b"}, {"dir/", "dir/"},
        {"..", ""},            {"a/..", ""},            {"/a", ""},        {"\\a", ""},
        {"c:a", ""},           {"", ""},                {"./", ""},        {"a/.../b", "a/.../b"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(platform::SafeEntryPath(in), out) << in;
}

}  // namespace
