// A Marzel import killed at any point: a child process (this test program
// started again) runs a full import or a patch and kills itself (SIGKILL) at
// a chosen point, counting as points every file call of the platform layer,
// every log line and every record the import writes. What it leaves must be
// a work folder whose "meta" names a whole store (the old one or the new
// one), or for a patch the current store at its last completed section; the
// next import must finish the work.
//
// Each run kills at the first and last point and at random points between
// (the seed is printed; QXUF_KILL_SEED=<n> repeats a run, QXUF_KILL_EVERY_POINT=1
// kills at every point).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "marzelutils/qxuf_marzel_lookup.h"
#include "support/file_faults.h"
#include "support/marzel_import_fixture.h"
#include "support/self_child.h"
#include "support/test_util.h"

namespace {

namespace fs = std::filesystem;
using qxuf_test::marzelDeltaSpec;
using qxuf_test::marzelEntries;
using qxuf_test::MarzelEntries;
using qxuf_test::marzelFullSpec;
using qxuf_test::MarzelImportFolders;
using qxuf_test::MarzelStoreReader;
using qxuf_test::marzelWide;
using qxuf_test::TempDir;

constexpr char kChildVariable[] = "QXUF_MARZEL_KILL_CHILD";
constexpr int kRandomPoints = 24;

// ---- the child ---------------------------------------------------------

uint8_t acceptAll(int32_t, const char*, uint32_t, const char*) { return 1; }
int32_t killingWrite(int32_t, const char*, const char*, uint32_t, const char*, uint32_t, const char*, uint32_t) {
  qxuf_test::killPoint();
  return 0;
}

// Runs the import that the spec "<kill at>\n<pattern folder>\n<work
// folder>\n<count file>" names, killed at its point; a kill point of INT_MAX
// counts the points into the count file. Returns the exit status.
int runChild(const std::string& spec) {
  std::istringstream lines(spec);
  std::string killAt, ptn, work, countFile;
  std::getline(lines, killAt);
  std::getline(lines, ptn);
  std::getline(lines, work);
  std::getline(lines, countFile);
  qxuf_test::g_killAt = std::stoi(killAt);
  qxuf_test::g_killPointsSeen = 0;
  QX_UF_initLog(1, killingWrite, acceptAll);
  plat_fsSetCallHook(qxuf_test::killPointHook);
  const QX_UF_CPU_RES_CTRL_OPT control = {1, [](void*) -> uint8_t {
                                            qxuf_test::killPoint();
                                            return 1;
                                          },
                                          nullptr};
  MarzelDBHandle* handle = nullptr;
  if (qx_uf_initMarzelDBHandle(&handle, 0, 0, 0) != QX_UF_OK) return 2;
  const int32_t types[] = {1, 0};
  const std::u16string ptnWide(ptn.begin(), ptn.end()), workWide(work.begin(), work.end());
  const int32_t result = qx_uf_importMarzelPatterns(handle, ptnWide.c_str(), workWide.c_str(), 0, &control, types, 2);
  plat_fsSetCallHook(nullptr);
  QX_UF_initLog(0, nullptr, nullptr);
  std::ofstream(countFile) << qxuf_test::g_killPointsSeen;
  return result == QX_UF_OK ? 0 : 3;
}

// The child's work runs before any test, once the program is set up.
class KillChildEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    const char* spec = std::getenv(kChildVariable);
    if (spec != nullptr) _exit(runChild(spec));
  }
};
[[maybe_unused]] testing::Environment* const kKillChild =
    testing::AddGlobalTestEnvironment(new KillChildEnvironment);

// ---- the parent --------------------------------------------------------

enum class ChildEnd { killed, finished, failed };

// Runs the import in a child killed at `killAt`.
ChildEnd runKilled(int killAt, const fs::path& ptn, const fs::path& work, const fs::path& countFile) {
  const std::string spec = std::to_string(killAt) + "\n" + ptn.string() + "\n" + work.string() + "\n" + countFile.string();
  // The child's output goes beside the count file, shown when it fails.
  const std::string output = countFile.string() + ".log";
  const int status = qxuf_test::runTestAsChild(kChildVariable, spec, output);
  if (status == -1) return ChildEnd::failed;
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return ChildEnd::killed;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return ChildEnd::finished;
  ADD_FAILURE() << "the child ended with " << qxuf_test::describeChildStatus(status) << " at point " << killAt
                << ":\n"
                << qxuf_test::readFileBytes(output);
  return ChildEnd::failed;
}

// The kill points of a run: the first, the last and random ones between,
// or every one.
std::vector<int> killPoints(int count, unsigned seed) {
  std::set<int> points = {1, count};
  const char* every = std::getenv("QXUF_KILL_EVERY_POINT");
  if (every != nullptr && every[0] == '1') {
    for (int point = 1; point <= count; ++point) points.insert(point);
  } else {
    std::mt19937 engine(seed);
    std::uniform_int_distribution<int> pick(1, count);
    for (int i = 0; i < kRandomPoints; ++i) points.insert(pick(engine));
  }
  return std::vector<int>(points.begin(), points.end());
}

unsigned runSeed() {
  const char* given = std::getenv("QXUF_KILL_SEED");
  return given != nullptr ? static_cast<unsigned>(std::stoul(given)) : std::random_device{}();
}

void copyFolder(const fs::path& from, const fs::path& to) {
  fs::remove_all(to);
  fs::copy(from, to, fs::copy_options::recursive);
}

// A work folder and a pattern folder as they stand before the import under
// test, copied afresh for each kill.
class KillScene {
 public:
  // Imports `before` (and closes the handle), then adds `files`.
  KillScene(const std::vector<std::pair<std::string, qxuf_test::MarzelGenSpec>>& before,
            const std::vector<std::pair<std::string, qxuf_test::MarzelGenSpec>>& files) {
    folders_.write(before);
    EXPECT_EQ(folders_.import(), QX_UF_OK);
    folders_.close();
    folders_.write(files);
  }

  // Copies the scene into the run folders and returns the number of kill
  // points of an import that is not killed.
  int countPoints() {
    reset();
    EXPECT_EQ(runKilled(INT_MAX, ptn(), work(), countFile()), ChildEnd::finished);
    return std::stoi(qxuf_test::readFileBytes(countFile()));
  }

  void reset() {
    copyFolder(folders_.ptn(), ptn());
    copyFolder(folders_.work(), work());
  }

  fs::path ptn() const { return run_.path() / "ptn"; }
  fs::path work() const { return run_.path() / "work"; }
  fs::path countFile() const { return run_.path() / "count"; }

  // Runs the import of the run folders in this process. Returns its result
  // and leaves the handle closed.
  int32_t finish(uint32_t* version) {
    MarzelDBHandle* handle = nullptr;
    EXPECT_EQ(qx_uf_initMarzelDBHandle(&handle, 0, 0, 0), QX_UF_OK);
    const QX_UF_CPU_RES_CTRL_OPT none = {0, nullptr, nullptr};
    const int32_t types[] = {1, 0};
    const int32_t result = qx_uf_importMarzelPatterns(handle, marzelWide(ptn()).c_str(), marzelWide(work()).c_str(),
                                                      0, &none, types, 2);
    *version = handle->ui32Version.load();
    if (qx_uf_isMarzelDBOpen(handle)) qx_uf_closeMarzelDB(handle);
    qx_uf_uninitMarzelDBHandle(&handle);
    return result;
  }

 private:
  MarzelImportFolders folders_;
  TempDir run_;
};

// The store folder that "meta" names, which must be one of the two.
fs::path currentStore(const fs::path& work) {
  const std::string meta = qxuf_test::readFileBytes(work / "meta");
  EXPECT_EQ(meta.size(), 1u);
  EXPECT_TRUE(meta == std::string(1, '\0') || meta == std::string(1, '\1')) << "meta byte " << int(meta[0]);
  return work / (meta == std::string(1, '\1') ? "tessary" : "marzel");
}

// Opens `folder` through a handle, as the next start does. Returns its version.
uint32_t openedVersion(const fs::path& folder) {
  MarzelDBHandle* handle = nullptr;
  EXPECT_EQ(qx_uf_initMarzelDBHandle(&handle, 0, 0, 0), QX_UF_OK);
  EXPECT_EQ(qx_uf_openMarzelDB(handle, marzelWide(folder).c_str()), QX_UF_OK);
  const uint32_t version = handle->ui32Version.load();
  if (qx_uf_isMarzelDBOpen(handle)) qx_uf_closeMarzelDB(handle);
  qx_uf_uninitMarzelDBHandle(&handle);
  return version;
}

// Values of the old and the new store: the same key texts.
const MarzelEntries kOldRecords = marzelEntries("k", 30, 81);
const MarzelEntries kNewRecords = marzelEntries("k", 30, 90);

// Whether the store holds exactly `entries`.
bool holds(MarzelStoreReader& store, const MarzelEntries& entries) {
  for (const auto& entry : entries) {
    if (store.value(entry.text) != entry.value) return false;
  }
  return true;
}

// Kills the scene's import at its points (at least `minimum` of them) and
// calls `check` with the store "meta" names and its version after each kill.
void killAtPoints(KillScene& scene, int minimum, const std::function<void(const fs::path&, uint32_t)>& check) {
  const int count = scene.countPoints();
  ASSERT_GT(count, minimum);
  const unsigned seed = runSeed();
  SCOPED_TRACE("QXUF_KILL_SEED=" + std::to_string(seed) + " of " + std::to_string(count) + " points");
  for (int point : killPoints(count, seed)) {
    SCOPED_TRACE("killed at point " + std::to_string(point));
    scene.reset();
    ASSERT_EQ(runKilled(point, scene.ptn(), scene.work(), scene.countFile()), ChildEnd::killed);
    const fs::path current = currentStore(scene.work());
    check(current, openedVersion(current));
  }
}

TEST(MarzelImportKill, AFullImportKilledAnywhereLeavesAWholeStore) {
  KillScene scene({{"fup00000100.ptn", marzelFullSpec(100, kOldRecords)}},
                  {{"fup00000200.ptn", marzelFullSpec(200, kNewRecords)}});
  killAtPoints(scene, 50, [&](const fs::path& current, uint32_t version) {
    {
      MarzelStoreReader store(current);
      ASSERT_TRUE(store.ok());
      if (version == 100) {
        EXPECT_TRUE(holds(store, kOldRecords));
      } else {
        EXPECT_EQ(version, 200u);
        EXPECT_TRUE(holds(store, kNewRecords));
        EXPECT_EQ(store.special(MARZELDB_KEY_PTN_TYPE), "0");
      }
    }
    uint32_t finished = 0;
    ASSERT_EQ(scene.finish(&finished), QX_UF_OK);
    EXPECT_EQ(finished, 200u);
    EXPECT_EQ(currentStore(scene.work()), scene.work() / "marzel");
    EXPECT_FALSE(fs::exists(scene.work() / "tessary"));
    EXPECT_FALSE(fs::exists(scene.work() / "meta_t"));
    MarzelStoreReader store(scene.work() / "marzel");
    EXPECT_TRUE(holds(store, kNewRecords));
  });
}

TEST(MarzelImportKill, APatchKilledAnywhereStopsAtASectionAndIsFinishedLater) {
  std::vector<MarzelEntries> patches;
  for (uint32_t version = 101; version <= 105; ++version)
    patches.push_back(marzelEntries("s" + std::to_string(version) + "-", 12, 60));
  KillScene scene({{"fup00000100.ptn", marzelFullSpec(100, kOldRecords)}},
                  {{"dup00000105.ptn", marzelDeltaSpec(101, patches)}});
  killAtPoints(scene, 60, [&](const fs::path& current, uint32_t version) {
    // Patched in place: "meta" still names the store, no other store exists.
    EXPECT_EQ(current, scene.work() / "tessary");
    EXPECT_FALSE(fs::exists(scene.work() / "marzel"));
    ASSERT_GE(version, 100u);
    ASSERT_LE(version, 105u);
    {
      MarzelStoreReader store(current);
      EXPECT_TRUE(holds(store, kOldRecords));
      for (uint32_t section = 101; section <= 105; ++section) {
        const MarzelEntries& entries = patches[section - 101];
        size_t in = 0;
        while (in < entries.size() && store.value(entries[in].text)) ++in;
        for (size_t rest = in; rest < entries.size(); ++rest) EXPECT_FALSE(store.value(entries[rest].text));
        if (section <= version) {
          EXPECT_EQ(in, entries.size()) << "section " << section;
        } else if (section > version + 1) {
          EXPECT_EQ(in, 0u) << "section " << section;
        }
      }
    }
    uint32_t finished = 0;
    ASSERT_EQ(scene.finish(&finished), QX_UF_OK);
    EXPECT_EQ(finished, 105u);
    MarzelStoreReader store(scene.work() / "tessary");
    for (const MarzelEntries& entries : patches) EXPECT_TRUE(holds(store, entries));
  });
}

}  // namespace
