/*
 * Downloads run artifacts from a fake HTTP server and unpacks them, then checks exit codes,
 * printed text, requests and what lies on disk. Archives are built in memory by makeZip,
 * registered as the reply for an artifact's path, and reach the code either through the whole
 * command line with runCli or straight through the fixture's unzip helper, which also lets a test
 * choose the destination and the byte budget. The fixture points TMPDIR at a folder of its own,
 * and its teardown expects that folder to be empty after success and failure alike. The last test
 * covers cleanPath by itself, with no server.
 */
#include "cli/artifact.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "support/fake_server.h"
#include "support/harness.h"

namespace vorn::cli {
namespace {

using testing::FakeServer;
using testing::readFile;
using testing::runCli;
using testing::TempDir;

// The type bits in mode decide how makeZip adds the entry, not a trailing slash in the name. A
// folder therefore needs 040755 or the like, and its content is ignored.
struct Entry {
  std::string name;
  std::string content;
  unsigned mode = 0100644;  // with the file-type bits
  bool deflate = false;     // compressed, for large contents
};

// An archive built by libzip, as its bytes. Contents are stored uncompressed so a test
// can find and damage them.
std::string makeZip(const std::vector<Entry>& entries) {
  // libzip writes the archive to a path, so it is built in a folder that lives as long as this
  // call and is read back before that folder goes.
  TempDir tmp;
  std::string path = tmp.file("a.zip");
  int code = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  EXPECT_NE(z, nullptr);
  for (const auto& e : entries) {
    zip_int64_t idx;
    // ZIP_FL_ENC_RAW keeps the name's bytes as given, which matters for the odd names the tests
    // pass in.
    if (S_ISDIR(e.mode)) {
      idx = zip_dir_add(z, e.name.c_str(), ZIP_FL_ENC_RAW);
    } else {
      // The last argument, 0, leaves the buffer with the caller. libzip reads it as late as
      // zip_close, so the entries must stay alive and unchanged until then.
      zip_source_t* src = zip_source_buffer(z, e.content.data(), e.content.size(), 0);
      idx = zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_RAW);
      zip_set_file_compression(z, idx, e.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
    }
    EXPECT_GE(idx, 0) << e.name << ": " << zip_strerror(z);
    // For Unix entries the high 16 bits of the external attributes hold the mode: 0100644 is
    // 0x81A4 and is stored as 0x81A40000. Without this call the permission tests would have no
    // mode to look at.
    zip_file_set_external_attributes(z, idx, 0, ZIP_OPSYS_UNIX, e.mode << 16);
  }
  // The archive is written here, not while entries are added, so the file can't be read any
  // earlier.
  EXPECT_EQ(zip_close(z), 0);
  return readFile(path);
}

// An archive with no entries: only the end of central directory record.
std::string emptyZip() { return std::string("PK\x05\x06", 4) + std::string(18, '\0'); }

// A folder that can't be opened gives an empty list, the same as an empty one, so a test that
// cares about the difference has to call exists. Names are sorted because readdir promises no
// order.
std::vector<std::string> listDir(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (!d) return names;
  while (auto* e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

// lstat doesn't follow a final link, so a dangling symbolic link counts as existing.
bool exists(const std::string& p) {
  struct stat st;
  return lstat(p.c_str(), &st) == 0;
}

// Gives each test a server, a folder for results (dir) and a separate one for temporary files
// (tmpdir). tmpdir has to be declared before tmp, whose initializer reads its path.
class Artifacts : public ::testing::Test {
 protected:
  void TearDown() override {
    // The downloaded archive never outlives the call.
    EXPECT_EQ(listDir(tmpdir.path()), std::vector<std::string>{});
  }
  // Calls made through this client carry the token "tok", while command line runs take theirs from
  // srv.env().
  client cl() {
    auto c = newClient(srv.url(), "tok");
    EXPECT_TRUE(c.ok());
    return *c;
  }
  // Serves the archive at artifact 5 and unpacks it into dest.
  base::Result<int> unzip(const std::string& bytes, const std::string& dest,
                          std::int64_t budget = kArtifactBudget) {
    // Every call registers its own reply for the same path, so a test may unpack several different
    // archives in turn.
    srv.on("GET", "/api/v1/repos/acme/web/artifacts/5/zip").body(200, bytes, "application/zip");
    return unzipArtifact(base::Context::background(), cl(), "/repos/acme/web/artifacts/5/zip", dest, budget);
  }
  FakeServer srv;
  TempDir tmpdir, dir;
  testing::ScopedEnv tmp{"TMPDIR", tmpdir.path()};
};

// The run number may be written with a leading "#", and the slash at the end of --dir isn't
// doubled in the printed paths. The logs archive has three entries but reports 2 files, because
// folders aren't counted. "sub/deep" has no entry of its own, so it has to be created for the file
// beneath it.
TEST_F(Artifacts, DownloadEachIntoItsFolder) {
  srv.on("GET", "/api/v1/repos/acme/web/runs/12/artifacts")
      .json(200, R"([{"id":5,"name":"logs","size":1},{"id":6,"name":"coverage","size":2}])");
  srv.on("GET", "/api/v1/repos/acme/web/artifacts/5/zip")
      .body(200, makeZip({{"build.log", "ok\n"}, {"sub/", "", 040755}, {"sub/deep/t.log", "t\n", 0100700}}),
            "application/zip");
  srv.on("GET", "/api/v1/repos/acme/web/artifacts/6/zip")
      .body(200, makeZip({{"index.html", "<p>"}}), "application/zip");
  auto r = runCli({"run", "download", "acme/web", "#12", "--dir", dir.path() + "/out/"}, "", srv.env());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "Downloaded logs (2 files) to " + dir.path() + "/out/logs\n" +
                       "Downloaded coverage (1 files) to " + dir.path() + "/out/coverage\n");
  EXPECT_EQ(readFile(dir.file("out/logs/build.log")), "ok\n");
  EXPECT_EQ(readFile(dir.file("out/logs/sub/deep/t.log")), "t\n");
  EXPECT_EQ(readFile(dir.file("out/coverage/index.html")), "<p>");
  struct stat st;
  ASSERT_EQ(stat(dir.file("out/logs/sub/deep/t.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat(dir.file("out/logs/build.log").c_str(), &st), 0);
  // The remaining bits depend on the umask the tests run under, so just the owner's read and write
  // bits are checked.
  EXPECT_EQ(st.st_mode & 0600, 0600u);
  // The token must go along with the archive requests as well as with the list.
  for (const auto& req : srv.requests()) EXPECT_EQ(req.header("Authorization"), "Bearer test-token");
}

// With --name the files land directly in --dir, with no folder named after the artifact. The
// "../evil" in the same list does no harm here, since it isn't the one asked for.
TEST_F(Artifacts, DownloadByName) {
  srv.on("GET", "/api/v1/repos/acme/web/runs/12/artifacts")
      .json(200, R"([{"id":6,"name":"coverage"},{"id":5,"name":"logs"},{"id":7,"name":"../evil"}])");
  srv.on("GET", "/api/v1/repos/acme/web/artifacts/5/zip")
      .body(200, makeZip({{"a.txt", "a"}}), "application/zip");
  auto r =
      runCli({"run", "download", "acme/web", "12", "--name", "logs", "--dir", dir.path()}, "", srv.env());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "Downloaded logs (1 files) to " + dir.path() + "\n");
  EXPECT_EQ(readFile(dir.file("a.txt")), "a");

  // Names are matched with case, so "Logs" doesn't find "logs".
  r = runCli({"run", "download", "acme/web", "12", "--name", "Logs", "--dir", dir.path()}, "", srv.env());
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "vorn: run #12 has no artifact named \"Logs\"\n");
}

TEST_F(Artifacts, NoArtifactsAndFailedDownloads) {
  srv.on("GET", "/api/v1/repos/acme/web/runs/12/artifacts").json(200, "[]");
  auto r = runCli({"run", "download", "acme/web", "12", "--dir", dir.path()}, "", srv.env());
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "vorn: run #12 has no artifacts\n");

  srv.on("GET", "/api/v1/repos/acme/web/runs/13/artifacts").json(200, R"([{"id":9,"name":"logs"}])");
  // The plain-text body "gone" doesn't show up in the message; the status alone does.
  srv.on("GET", "/api/v1/repos/acme/web/artifacts/9/zip").text(404, "gone");
  r = runCli({"run", "download", "acme/web", "13", "--dir", dir.path()}, "", srv.env());
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "vorn: logs: download: HTTP 404\n");

  srv.on("GET", "/api/v1/repos/acme/web/runs/14/artifacts").json(200, R"([{"id":10,"name":"logs"}])");
  srv.on("GET", "/api/v1/repos/acme/web/artifacts/10/zip").body(200, "not a zip at all", "application/zip");
  r = runCli({"run", "download", "acme/web", "14", "--dir", dir.path()}, "", srv.env());
  EXPECT_EQ(r.code, 1);
  // Just the start is compared, which leaves the wording of the zip error open.
  EXPECT_EQ(r.err.rfind("vorn: logs: zip: ", 0), 0u) << r.err;
  // None of the three failed runs may leave a folder behind, not even an empty "logs".
  EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{});
}

TEST_F(Artifacts, NamesThatAreNotPlainAreNeverFetched) {
  // Backslashes and drive prefixes are refused on every platform, along with slashes, dot names
  // and the empty name.
  for (std::string name : {"..", ".", "", "a/b", "/abs", "a\\b", "C:x", "c:", "\\\\host\\share"}) {
    srv.clear();
    std::string json = "[{\"id\":5,\"name\":\"ok\"},{\"id\":6,\"name\":";
    std::string quoted;
    // A backslash has to be doubled to survive JSON: the name a\b is sent as a\\b and decoded back
    // to a\b.
    for (char ch : name) quoted += ch == '\\' ? std::string("\\\\") : std::string(1, ch);
    json += "\"" + quoted + "\"}]";
    srv.on("GET", "/api/v1/repos/acme/web/runs/12/artifacts").json(200, json);
    srv.on("GET", "/api/v1/repos/acme/web/artifacts/5/zip")
        .body(200, makeZip({{"f", "x"}}), "application/zip");
    auto r = runCli({"run", "download", "acme/web", "12", "--dir", dir.path()}, "", srv.env());
    // The refused name makes the exit code 1, yet the artifact listed before it is still
    // downloaded and reported.
    EXPECT_EQ(r.code, 1) << name;
    EXPECT_EQ(r.out, "Downloaded ok (1 files) to " + dir.path() + "/ok\n");
    EXPECT_NE(r.err.find("which isn't a plain name: not downloaded"), std::string::npos) << r.err;
    for (const auto& req : srv.requests())
      EXPECT_NE(req.path, "/api/v1/repos/acme/web/artifacts/6/zip") << name;
  }
  // Uses the routes left by the loop's last round, whose name is \\host\share. The message quotes
  // it with each backslash doubled, giving \\\\host\\share.
  auto r = runCli({"run", "download", "acme/web", "12", "--dir", dir.path()}, "", srv.env());
  EXPECT_EQ(r.err,
            "vorn: the server named an artifact \"\\\\\\\\host\\\\share\", which isn't a plain name: not "
            "downloaded\n");
}

TEST_F(Artifacts, EntriesOutsideTheDestinationAreRefused) {
  // "./" names the destination itself, and "a/../../x" climbs out only after going down one level.
  // "../dest-x" is a sibling whose path starts with the same text as the destination, so a check
  // by bare prefix, without a separator, would let it through.
  for (std::string name : {"../x", "./", "a/../../x", "..", "../dest-x"}) {
    TempDir d;
    auto n = unzip(makeZip({{"first", "1"}, {name, "2", name.back() == '/' ? 040755u : 0100644u}}),
                   d.file("dest"));
    ASSERT_FALSE(n.ok()) << name;
    EXPECT_EQ(n.error().text(), "the zip has an unsafe path \"" + name + "\"");
    // What came before stays.
    EXPECT_EQ(readFile(d.file("dest/first")), "1");
    // Nothing may appear beside the destination, which is where "../x" and "../dest-x" would land.
    EXPECT_EQ(listDir(d.path()), std::vector<std::string>{"dest"});
    EXPECT_EQ(listDir(d.file("dest")), std::vector<std::string>{"first"});
  }
}

TEST_F(Artifacts, ANameHoldingANulIsRefused) {
  auto zip = makeZip({{"first", "1"}, {"aQ/b", "2"}});
  // libzip takes names as C strings and can't write a NUL, so it is patched in afterwards. The
  // name stands in the entry's local header and again in the central directory, hence the loop.
  // One byte replaces another, so lengths and offsets still hold, and the loop ends once no "aQ/b"
  // is left.
  for (auto at = zip.find("aQ/b"); at != std::string::npos; at = zip.find("aQ/b")) zip[at + 1] = '\0';
  auto n = unzip(zip, dir.file("dest"));
  ASSERT_FALSE(n.ok());
  // Code that took the name as a C string would see just "a". The message shows the whole name,
  // with the NUL written as \x00.
  EXPECT_EQ(n.error().text(), "the zip has an unsafe path \"a\\x00/b\"");
  EXPECT_EQ(listDir(dir.file("dest")), std::vector<std::string>{"first"});
}

TEST_F(Artifacts, AbsoluteAndOddNamesLandInside) {
  // A leading slash is dropped instead of refused, and dots that stay inside are resolved:
  // "a/../d" becomes "d". Compare the names that climb out, which fail the whole unpacking.
  auto n = unzip(makeZip({{"/abs/x", "1"}, {"a/./b//c", "2"}, {"a/../d", "3"}}), dir.file("dest"));
  ASSERT_TRUE(n.ok()) << n.error().text();
  EXPECT_EQ(*n, 3);
  EXPECT_EQ(readFile(dir.file("dest/abs/x")), "1");
  EXPECT_EQ(readFile(dir.file("dest/a/b/c")), "2");
  EXPECT_EQ(readFile(dir.file("dest/d")), "3");
}

TEST_F(Artifacts, RootDestinationKeepsOneSeparator) {
  // Under "/" every cleaned name is inside: the entry reaches this test's folder.
  std::string rel = dir.path().substr(1) + "/f";
  // Adding a separator to a destination of "/" would give "//", which no cleaned path starts with,
  // and every entry would then be refused.
  auto n = unzip(makeZip({{rel, "root"}}), "/");
  ASSERT_TRUE(n.ok()) << n.error().text();
  EXPECT_EQ(readFile(dir.file("f")), "root");
}

TEST_F(Artifacts, SymbolicLinksOnTheWayAreRefused) {
  TempDir outside;
  ASSERT_EQ(mkdir(dir.file("dest").c_str(), 0755), 0);
  ASSERT_EQ(symlink(outside.path().c_str(), dir.file("dest/link").c_str()), 0);
  // This link dangles, since "target" is never created. Opening it for writing would create the
  // file in the other folder, which the check on outside would notice.
  ASSERT_EQ(symlink(outside.file("target").c_str(), dir.file("dest/file").c_str()), 0);
  // In turn: a file below a linked folder, a file below a folder that would first have to be made
  // there, an entry that is itself a link, and a folder entry on a link.
  for (std::string name : {"link/x", "link/a/b", "file", "link/"}) {
    auto n = unzip(makeZip({{name, "x", name.back() == '/' ? 040755u : 0100644u}}), dir.file("dest"));
    ASSERT_FALSE(n.ok()) << name;
    EXPECT_EQ(n.error().text(), "the zip has an unsafe path \"" + name + "\"");
  }
  EXPECT_EQ(listDir(outside.path()), std::vector<std::string>{});
  // Parts that don't exist yet aren't links, so a new path is accepted. A path that isn't under
  // the root at all counts as going through one.
  EXPECT_FALSE(throughSymlink(dir.file("dest"), dir.file("dest/missing/x")));
  EXPECT_TRUE(throughSymlink(dir.file("dest"), dir.file("elsewhere")));
}

TEST_F(Artifacts, AnExistingFileIsReplacedNotWrittenThrough) {
  TempDir outside;
  std::string victim = outside.write("victim", "keep me");
  ASSERT_EQ(mkdir(dir.file("dest").c_str(), 0755), 0);
  // A hard link shares its contents with the victim and can't be told from a plain file by its
  // type. Truncating and rewriting dest/a.txt in place would change the victim too, so the new
  // contents have to arrive as a new file.
  ASSERT_EQ(link(victim.c_str(), dir.file("dest/a.txt").c_str()), 0);
  auto n = unzip(makeZip({{"a.txt", "new"}}), dir.file("dest"));
  ASSERT_TRUE(n.ok()) << n.error().text();
  EXPECT_EQ(readFile(dir.file("dest/a.txt")), "new");
  EXPECT_EQ(readFile(victim), "keep me");
  // No helper file may be left next to the replaced one.
  EXPECT_EQ(listDir(dir.file("dest")), std::vector<std::string>{"a.txt"});
}

TEST_F(Artifacts, Budget) {
  auto zip = makeZip({{"a", "12345"}, {"b", "67890"}});
  // 5 + 5 bytes is exactly 10: reaching the budget is allowed, passing it is not.
  auto n = unzip(zip, dir.file("exact"), 10);
  ASSERT_TRUE(n.ok()) << n.error().text();
  EXPECT_EQ(*n, 2);

  n = unzip(zip, dir.file("over"), 7);
  ASSERT_FALSE(n.ok());
  EXPECT_EQ(n.error().text(), "the zip unpacks to more than 7 bytes");
  // The file that crossed the budget stays, cut one byte past it.
  EXPECT_EQ(readFile(dir.file("over/a")), "12345");
  // "a" uses 5 of the 7 bytes and leaves 2 for "b". Three bytes are written, "678", because the
  // third is what shows that the budget is passed.
  EXPECT_EQ(readFile(dir.file("over/b")), "678");
}

TEST_F(Artifacts, DamagedEntry) {
  auto zip = makeZip({{"a", "some content to damage"}});
  auto at = zip.find("damage");
  ASSERT_NE(at, std::string::npos);
  // The contents are stored uncompressed, so the text can be found in the archive. Changing one
  // byte keeps every size right and leaves the checksum as the one thing that disagrees.
  zip[at] = 'D';
  auto n = unzip(zip, dir.file("dest"));
  ASSERT_FALSE(n.ok());
  EXPECT_EQ(n.error().text(), "zip: CRC error");
}

TEST_F(Artifacts, EmptyArchiveCreatesNothing) {
  srv.on("GET", "/api/v1/repos/acme/web/runs/12/artifacts").json(200, R"([{"id":5,"name":"logs"}])");
  srv.on("GET", "/api/v1/repos/acme/web/artifacts/5/zip").body(200, emptyZip(), "application/zip");
  auto r = runCli({"run", "download", "acme/web", "12", "--dir", dir.file("out")}, "", srv.env());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "Downloaded logs (0 files) to " + dir.path() + "/out/logs\n");
  // Neither the artifact's folder nor the --dir above it is made when there is nothing to put
  // there, though the run still succeeds and reports 0 files.
  EXPECT_FALSE(exists(dir.file("out")));
}

// Files are made as any file would be: the entry's bits and 0600, less the umask. A file
// already there keeps its own mode.
TEST_F(Artifacts, FileModesFollowTheUmask) {
  struct Case {
    mode_t umask;
    // With umask 077, 0666 becomes 0600 and 0777 becomes 0700; with 022 they become 0644 and 0755.
    // "mine" stays at 0600 in both cases although its entry says 0777.
    unsigned open, exec, kept;
  } cases[] = {{077, 0600, 0700, 0600}, {022, 0644, 0755, 0600}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.umask);
    TempDir d;
    std::string existing = d.write("dest/mine", "old");
    ASSERT_EQ(chmod(existing.c_str(), 0600), 0);
    // The umask belongs to the whole process, so it is put back right after the call, before an
    // ASSERT can leave the test.
    mode_t before = ::umask(c.umask);
    auto n = unzip(makeZip({{"open", "o", 0100666}, {"exec", "e", 0100777}, {"mine", "m", 0100777}}),
                   d.file("dest"));
    ::umask(before);
    ASSERT_TRUE(n.ok()) << n.error().text();
    auto mode = [&](const std::string& name) {
      // Zeroed so that a failed stat yields mode 0. ASSERT can't be used here, because the lambda
      // returns a value.
      struct stat st {};
      EXPECT_EQ(stat(d.file("dest/" + name).c_str(), &st), 0) << name;
      return st.st_mode & 07777;
    };
    EXPECT_EQ(mode("open"), c.open);
    EXPECT_EQ(mode("exec"), c.exec);
    EXPECT_EQ(mode("mine"), c.kept);
    EXPECT_EQ(readFile(d.file("dest/mine")), "m");
  }
}

// Without --name the destination's last element comes from the server's name: a link
// there is refused before anything is fetched. A folder the person names may be one.
TEST_F(Artifacts, ALinkNamedLikeTheArtifactIsRefused) {
  TempDir outside;
  char cwd[4096];
  ASSERT_TRUE(getcwd(cwd, sizeof cwd));
  // Without --dir the destination is relative to the current folder, so the test has to move
  // there, and it moves back before checking the results.
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  ASSERT_EQ(symlink(outside.path().c_str(), "logs"), 0);
  srv.on("GET", "/api/v1/repos/acme/web/runs/12/artifacts").json(200, R"([{"id":5,"name":"logs","size":1}])");
  srv.on("GET", "/api/v1/repos/acme/web/artifacts/5/zip")
      .body(200, makeZip({{"a.txt", "a"}}), "application/zip");
  auto r = runCli({"run", "download", "acme/web", "12"}, "", srv.env());
  // The same link is followed here, because "logs" now comes from --dir and not from the server's
  // list.
  auto named =
      runCli({"run", "download", "acme/web", "12", "--name", "logs", "--dir", "logs"}, "", srv.env());
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "vorn: the destination logs is a symbolic link: logs not downloaded\n");
  EXPECT_EQ(named.code, 0) << named.err;
  EXPECT_EQ(named.out, "Downloaded logs (1 files) to logs\n");
  // Only the named download fetched the archive, into the folder the link names.
  auto reqs = srv.requests();
  // The list, the list again, then the archive. The second request being a list shows that the
  // refused run stopped after its first.
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[1].path, "/api/v1/repos/acme/web/runs/12/artifacts");
  EXPECT_EQ(readFile(outside.file("a.txt")), "a");
}

// An interrupt stops the unpacking inside a long entry and before the next one. The cut
// entry is dropped: the file of its name already there stays as it was.
TEST_F(Artifacts, AnInterruptStopsTheUnpacking) {
  // 64 MiB of zeros compress to a small archive but take a while to unpack, which leaves time for
  // the interrupt to land inside the entry.
  const size_t big = 64u << 20;
  std::vector<Entry> entries{{"big", std::string(big, '\0'), 0100644, true}};
  for (int i = 0; i < 20; i++) entries.push_back({"small" + std::to_string(i), "x"});
  srv.on("GET", "/api/v1/repos/acme/web/artifacts/5/zip").body(200, makeZip(entries), "application/zip");
  auto [ctx, interrupt] = base::withCancel(base::Context::background());
  std::string dest = dir.file("dest");
  // Besides being the file that must survive, this makes the folder hold one name from the start,
  // so a second name means that unpacking has begun.
  dir.write("dest/big", "the old one");
  // Lets the watcher stop if the unpacking returns before a second name was ever seen; otherwise
  // the join would wait forever.
  std::atomic<bool> done = false;
  // Interrupts as soon as the entry's file shows up in the destination beside the old one.
  std::thread watcher([&, interrupt = interrupt] {
    while (!done && listDir(dest).size() < 2) std::this_thread::sleep_for(std::chrono::microseconds(200));
    interrupt();
  });
  auto n = unzipArtifact(ctx, cl(), "/repos/acme/web/artifacts/5/zip", dest);
  done = true;
  // Must come before the ASSERTs: leaving the test with a joinable thread would end the process.
  watcher.join();
  ASSERT_FALSE(n.ok());
  EXPECT_EQ(n.error().text(), "context canceled");
  EXPECT_EQ(readFile(dir.file("dest/big")), "the old one");
  // Neither the half-written file nor any of the twenty small entries may be there.
  EXPECT_EQ(listDir(dest), std::vector<std::string>{"big"});
}

// Every error of an artifact's download names the artifact, one of a destination that
// cannot be looked at too.
TEST_F(Artifacts, ADestinationUnderAPlainFileNamesTheArtifact) {
  std::string file = dir.write("plain", "not a folder");
  srv.on("GET", "/api/v1/repos/acme/web/runs/12/artifacts").json(200, R"([{"id":5,"name":"a0"}])");
  auto r = runCli({"run", "download", "acme/web", "12", "--dir", file}, "", srv.env());
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "vorn: a0: lstat " + file + "/a0: not a directory\n");
  // The destination is looked at before the archive is asked for, so the list is the one request
  // made.
  EXPECT_EQ(srv.count(), 1u);
}

TEST(CleanPath, Texts) {
  struct {
    // An empty result is written "."; a ".." at the root vanishes, while leading ones in a
    // relative path stay. In "/d/../../x" the first ".." cancels "d", the second has nothing left
    // to climb, and "/x" remains.
    std::string in, out;
  } cases[] = {{"", "."},
               {"/", "/"},
               {"//a//b/", "/a/b"},
               {"a/./b", "a/b"},
               {"a/../..", ".."},
               {"/../x", "/x"},
               {"/d/../../x", "/x"},
               {"./", "."},
               {"a/b/../c", "a/c"},
               {"../../a", "../../a"}};
  for (const auto& c : cases) EXPECT_EQ(cleanPath(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace vorn::cli
