// The actions of the Marzel and new-domain objects over pattern files of the
// independent writer (marzel_ptn_writer.h): imports with the host's resource
// control, the codes they give (a damaged store named for its kind), the
// versions, the JSON inserts with the codes they return, and the connect;
// the stores are looked up through a container's block as the rating road
// does.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "marzeldb/qxuf_marzel_handle.h"
#include "qxuf.h"
#include "qxufeng/context_api_fixture.h"
#include "qxufeng/qxuf_options.h"
#include "qxufeng/qxuf_ptn_lookup_common.h"
#include "qxufeng/qxuf_rating_result.h"
#include "support/leveldb_fixture.h"
#include "support/log_capture.h"
#include "support/marzel_import_fixture.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using qxuf_test::formatted;
using qxuf_test::linesContaining;
using qxuf_test::marzelEntries;
using qxuf_test::marzelFullSpec;
using qxuf_test::marzelWide;
using qxuf_test::MarzelGenSpec;

// The host's resource control: counts its calls and answers `goOn`.
struct Control {
  uint32_t calls = 0;
  uint8_t goOn = 1;
  static uint8_t callback(void* param) {
    auto* self = static_cast<Control*>(param);
    ++self->calls;
    return self->goOn;
  }
};

// What differs between the two kinds of Marzel object.
struct Kind {
  const char* name;  // in log lines
  uint32_t id;
  uint32_t import, forceImport, version;
  const char* fullFile;  // a full pattern file of the kind, version 100
  int32_t damaged;       // the code of a damaged store
};
const Kind kKinds[] = {
    {"marzel", QX_UF_OBJECT_ID_MARZEL, 20, 21, 22, "fup00000100.ptn", -3731},
    {"new domain", QX_UF_OBJECT_ID_NEW_DOMAIN, 30, 31, 32, "fndp00000100.ptn", -3751},
};

class ObjectMarzel : public qxuf_test::ObjectApiTest {
 protected:
  void SetUp() override { startWithContainer(); }

  void write(const std::string& name, const MarzelGenSpec& spec) {
    qxuf_test::writeMarzelPtnFiles({{ptn_ / name, spec}});
  }

  // Imports with action `action` from the pattern folder into `work`.
  int32_t import(QX_UF_OBJECT* object, uint32_t action, const fs::path& work, Control* control = nullptr) {
    const std::u16string ptn = marzelWide(ptn_), workWide = marzelWide(work);
    QX_UF_OBJECT_INFO_MARZEL_PTN_IMPORT info;
    std::memset(&info, 0, sizeof info);
    info.pcwszPtnDir = ptn.c_str();
    info.pcwszWorkDir = workWide.c_str();
    if (control != nullptr) info.stCpuResCtrl = {1, &Control::callback, control};
    return QX_UF_manipulateObject(object, action, &info, sizeof info);
  }

  static uint32_t version(QX_UF_OBJECT* object, uint32_t action, std::string* text = nullptr) {
    QX_UF_OBJECT_INFO_MARZEL_PTN_GETVER info;
    std::memset(&info, 0xEE, sizeof info);
    EXPECT_EQ(QX_UF_manipulateObject(object, action, &info, sizeof info), 1);
    if (text != nullptr) *text = std::string(info.szVersion, strnlen(info.szVersion, sizeof info.szVersion));
    return info.u32Version;
  }

  static int32_t insert(QX_UF_OBJECT* object, uint32_t action, const char* text) {
    QX_UF_OBJECT_INFO_MARZEL_PTN_INSERT info{text};
    return QX_UF_manipulateObject(object, action, &info, sizeof info);
  }

  static int32_t connect(QX_UF_OBJECT* object, const fs::path& work) {
    const std::u16string folder = marzelWide(work);
    QX_UF_OBJECT_INFO_MARZEL_CONNECT info{folder.c_str()};
    return QX_UF_manipulateObject(object, QX_UF_OBJ_ACT_CONNECT, &info, sizeof info);
  }

  // The score a Marzel lookup through the container's slot finds, or -1.
  int lookupScore(const std::string& url) {
    QX_UF_RATING_DATA_EX rating;
    _resetRatingData(&rating);
    const int32_t result = qx_uf_lookupPtnCommon(container_->pOptions->pMarzelHandle, url.data(),
                                                 uint32_t(url.size()), &rating, nullptr, 0, nullptr, 0,
                                                 QX_UF_PTN_TYPE_MARZEL);
    return result == 1 ? rating.u8Score : -1;
  }

  qxuf_test::TempDir dir_;
  fs::path ptn_ = dir_.folder("ptn");
  fs::path work_ = dir_.folder("work");
};

// Each kind imports its own files with the host's resource control and
// reports the version; the Marzel store answers lookups through the block.
TEST_F(ObjectMarzel, ImportVersionAndLookupThroughTheBlock) {
  qxuf_test::MarzelEntries entries = marzelEntries("h", 3, 81);
  entries.push_back({"1.2.3.4:80/", "{\"s\": 66}"});
  write("fup00000100.ptn", marzelFullSpec(100, entries));  // looked up by address when known only
  write("fndp00000300.ptn", marzelFullSpec(300, marzelEntries("nd", 3, 90)));
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    QX_UF_OBJECT* object = makeAny(kind.id);
    ASSERT_EQ(QX_UF_loadObject(container_, object), 1);
    const fs::path work = dir_.folder(std::string("work-") + std::to_string(kind.id));
    Control control;
    LogCapture log;
    ASSERT_EQ(import(object, kind.import, work, &control), 1);
    char line[320];
    std::snprintf(line, sizeof line,
                  "Import %s pattern with ForceImport(OFF), CpuResCtrlInterval(1), ResCtrlCallback(%p), "
                  "ResCtrlCallbackParam(%p) eAct(%u)",
                  kind.name, reinterpret_cast<void*>(&Control::callback), static_cast<void*>(&control), kind.import);
    EXPECT_TRUE(log.has(line)) << line;
    EXPECT_GT(control.calls, 0u) << "the host's resource control was asked";
    std::string text;
    const uint32_t expected = kind.id == QX_UF_OBJECT_ID_MARZEL ? 100 : 300;
    EXPECT_EQ(version(object, kind.version, &text), expected);
    EXPECT_EQ(text, kind.id == QX_UF_OBJECT_ID_MARZEL ? "00000100" : "00000300");
  }
  const QX_UF_CONTEXT_OPTIONS* block = container_->pOptions;
  ASSERT_NE(block->pMarzelHandle, nullptr);
  ASSERT_NE(block->pNewDomainHandle, nullptr);
  EXPECT_EQ(block->pNewDomainHandle->kind, QX_UF_MARZEL_NEW_DOMAIN);
  EXPECT_EQ(lookupScore("h1.zz/"), 81);
  EXPECT_EQ(lookupScore("nd1.zz/"), -1) << "the new-domain records are not in the Marzel store";
  // The store's own settings decide the second lookup by the host's address.
  void* const marzel = block->pMarzelHandle;
  uint8_t known = 0xEE, unknown = 0xEE;
  uint32_t size = 1;
  ASSERT_EQ(qx_uf_getPtnConfigCommon(marzel, 0, &known, &size, QX_UF_PTN_TYPE_MARZEL), 1);
  ASSERT_EQ(qx_uf_getPtnConfigCommon(marzel, 1, &unknown, &size, QX_UF_PTN_TYPE_MARZEL), 1);
  EXPECT_EQ(known, 1);
  EXPECT_EQ(unknown, 0);
  const std::string ip = "1.2.3.4/";
  struct Case {
    int32_t urlStatus;
    int32_t result;
    uint8_t score;
  };
  for (const Case& c : {Case{1, 1, 66}, Case{-411, -411, 81}}) {
    SCOPED_TRACE(c.urlStatus);
    QX_UF_RATING_DATA_EX rating;
    _resetRatingData(&rating);
    rating.u8Score = 81;  // what the lookup by URL found
    EXPECT_EQ(_lookupPtnWithIP(marzel, ip.data(), uint32_t(ip.size()), &rating, nullptr, 0, nullptr, 0,
                               QX_UF_PTN_TYPE_MARZEL, c.urlStatus),
              c.result);
    EXPECT_EQ(rating.u8Score, c.score);
  }
  // A fresh object's closed store reports version 0.
  std::string text;
  EXPECT_EQ(version(makeAny(QX_UF_OBJECT_ID_MARZEL), 22, &text), 0u);
  EXPECT_EQ(text, "00000000");
}

// A damaged current store gives the kind's own code, -3731 for the Marzel
// store and -3751 for the new-domain store; the forced import rebuilds it.
TEST_F(ObjectMarzel, ADamagedStoreIsNamedForItsKind) {
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    write(kind.fullFile, marzelFullSpec(100, marzelEntries("d", 1, 81)));
    const fs::path work = dir_.folder(std::string("damaged-") + std::to_string(kind.id));
    {
      QX_UF_OBJECT* first = makeAny(kind.id);
      ASSERT_EQ(import(first, kind.import, work), 1);
      ASSERT_EQ(QX_UF_uninitObject(&objects_.back()), 1) << "closes the store";
    }
    size_t damaged = 0;
    for (const char* store : {"marzel", "tessary"}) {
      if (!fs::exists(work / store / "CURRENT")) continue;
      qxuf_test::leveldbGarbleCurrent(work / store);
      ++damaged;
    }
    ASSERT_EQ(damaged, 1u);
    QX_UF_OBJECT* object = makeAny(kind.id);
    LogCapture log;
    EXPECT_EQ(import(object, kind.import, work), kind.damaged);
    char line[1024];
    std::snprintf(line, sizeof line, "Fail to import %s pattern. DB:(%p) ptndir:'%s' workdir:'%s', errcode:(-3731)",
                  kind.name, object->pvHandle, ptn_.c_str(), work.c_str());
    EXPECT_TRUE(log.has(line)) << line;
    EXPECT_EQ(import(object, kind.forceImport, work), 1);
    EXPECT_TRUE(log.contains("ForceImport(ON)"));
    EXPECT_EQ(version(object, kind.version), 100u);
    fs::remove(ptn_ / kind.fullFile);
  }
}

// The import codes the host is given: the ones it acts on pass, any other
// failure (the previous data still in use) answers 1.
TEST_F(ObjectMarzel, ImportCodes) {
  QX_UF_OBJECT* object = makeAny(QX_UF_OBJECT_ID_MARZEL);
  {
    LogCapture log;
    EXPECT_EQ(import(object, 20, work_), -3701) << "no pattern file";
    EXPECT_TRUE(log.contains("errcode:(-3701)"));
  }
  {
    const std::u16string work = marzelWide(work_);
    QX_UF_OBJECT_INFO_MARZEL_PTN_IMPORT info;
    std::memset(&info, 0, sizeof info);
    info.pcwszPtnDir = u"";
    info.pcwszWorkDir = work.c_str();
    EXPECT_EQ(QX_UF_manipulateObject(object, 20, &info, sizeof info), -16) << "an empty folder";
    LogCapture log;
    info.pcwszPtnDir = nullptr;
    EXPECT_EQ(QX_UF_manipulateObject(object, 20, &info, sizeof info), -1);
    info.pcwszPtnDir = work.c_str();
    info.pcwszWorkDir = nullptr;
    EXPECT_EQ(QX_UF_manipulateObject(object, 21, &info, sizeof info), -1);
    EXPECT_EQ(linesContaining(log, "cpszPtnDir or cpszWorkDir is NULL! Please check."), 2u);
  }
  write("fup00000100.ptn", marzelFullSpec(100, marzelEntries("h", 3, 81)));
  {
    Control stop;
    stop.goOn = 0;
    EXPECT_EQ(import(object, 20, work_, &stop), -3703) << "stopped by the resource control";
    EXPECT_EQ(stop.calls, 1u);
    EXPECT_EQ(version(object, 22), 0u);
  }
  ASSERT_EQ(import(object, 20, work_), 1);
  // A newer file whose section holds no records: it does not reach its own
  // version (-3702), and version 100 stays in use.
  MarzelGenSpec broken = marzelFullSpec(200, marzelEntries("n", 1, 70));
  broken.sections[0].data = std::string(40, 'x');
  write("fup00000200.ptn", broken);
  {
    LogCapture log;
    EXPECT_EQ(import(object, 20, work_), 1);
    std::string failure;
    for (const std::string& text : log.texts()) {
      if (text.rfind("Fail to import marzel pattern. DB:(", 0) == 0) failure = text;
    }
    EXPECT_NE(failure.find("errcode:(-3702)"), std::string::npos) << failure;
    EXPECT_EQ(version(object, 22), 100u);
    EXPECT_EQ(lookupScore("h0.zz/"), -1) << "not loaded into the container";
  }
  // A new-domain object on the Marzel store's work folder: another type.
  QX_UF_OBJECT* newDomain = makeAny(QX_UF_OBJECT_ID_NEW_DOMAIN);
  write("fndp00000100.ptn", marzelFullSpec(100, marzelEntries("nd", 1, 90)));
  ASSERT_EQ(QX_UF_uninitObject(&objects_[0]), 1) << "closes the Marzel store";
  EXPECT_EQ(import(newDomain, 30, work_), -3704);
}

// Inserts into a connected store are found by lookups; the insert's
// refusals of the host's text come back, and an insert into a closed store
// is a record not written.
TEST_F(ObjectMarzel, InsertsAndConnect) {
  QX_UF_OBJECT* object = makeAny(QX_UF_OBJECT_ID_MARZEL);
  ASSERT_EQ(QX_UF_loadObject(container_, object), 1);
  auto* handle = static_cast<MarzelDBHandle*>(object->pvHandle);
  {
    LogCapture log;
    QX_UF_OBJECT_INFO_MARZEL_CONNECT none{nullptr};
    EXPECT_EQ(QX_UF_manipulateObject(object, 25, &none, sizeof none), -1);
    EXPECT_TRUE(log.has("cpszWorkDir is NULL! Please check."));
  }
  EXPECT_EQ(insert(object, 23, "{\"p\": \"early.zz:80/\", \"s\": 5}"), -402) << "the store is not open";
  ASSERT_EQ(connect(object, work_), 1);
  ASSERT_TRUE(qx_uf_isMarzelDBOpen(handle));
  ASSERT_EQ(insert(object, 23, "{\"p\": \"one.zz:80/\", \"s\": 49}"), 1);
  ASSERT_EQ(insert(object, 24, "[{\"p\": \"a.zz:80/\", \"s\": 20}, {\"p\": \"b.zz:80/\", \"s\": 30}]"), 1);
  EXPECT_EQ(lookupScore("one.zz/"), 49);
  EXPECT_EQ(lookupScore("a.zz/"), 20);
  EXPECT_EQ(lookupScore("b.zz/"), 30);
  EXPECT_EQ(version(object, 22), 1u) << "an empty store gets version 1";
  struct Case {
    uint32_t action;
    const char* text;
    int32_t result;
    const char* line;
  };
  const Case cases[] = {
      {23, nullptr, -1, "cpszPtnDir or cpszPtnContentBuffer is NULL! Please check."},
      {23, "", -1, "The content buffer (cpszPtnContentBuffer) should not be empty string."},
      {23, "not json", -1, "Fail to insert pattern record, err = -1"},
      {24, "[]", -23, "Fail to insert pattern record, err = -23"},
      {24, "[{\"s\": 1}, {\"p\": \"c.zz:80/\", \"s\": 40}]", -402, "Fail to insert pattern record, err = -402"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    LogCapture log;
    EXPECT_EQ(insert(object, c.action, c.text), c.result);
    EXPECT_TRUE(log.has(c.line));
    EXPECT_EQ(linesContaining(log, "Fail to insert pattern. DB:"), 0u);
  }
  EXPECT_EQ(lookupScore("c.zz/"), 40) << "the good record of a failed insert is written";
  // A new-domain object connected to the Marzel store's folder: refused by
  // the store's type, still 1, and left closed.
  ASSERT_EQ(QX_UF_uninitContainer(&container_), 1);
  ASSERT_EQ(QX_UF_uninitObject(&objects_[0]), 1);
  QX_UF_OBJECT* newDomain = makeAny(QX_UF_OBJECT_ID_NEW_DOMAIN);
  LogCapture log;
  EXPECT_EQ(connect(newDomain, work_), 1);
  EXPECT_FALSE(qx_uf_isMarzelDBOpen(static_cast<MarzelDBHandle*>(newDomain->pvHandle)));
  char line[600];
  std::snprintf(line, sizeof line, "Fail to connect new domain DB (%p) to workdir '%s', err=-3704",
                newDomain->pvHandle, work_.c_str());
  EXPECT_TRUE(log.has(line)) << line;
}

}  // namespace
