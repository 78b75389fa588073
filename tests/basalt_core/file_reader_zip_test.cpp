// The ZIP pattern source: archives made by the zip command and by Python's
// zipfile read line by line (Python's own split of the data is the oracle),
// lines across the 32 KB inflate chunks, a line longer than the buffer, and
// archives the reader refuses: an archive comment, several disks, an entry
// that is not deflated, offsets and lengths outside the file, and every
// truncation of a valid archive; failures to unmap or close the archive.
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "basalt_core/PatternUtils/vkt_file_reader_zip.h"
#include "ptn_file_fixture.h"
#include "support/map_faults.h"

namespace {

using ptn_test::py;
using ptn_test::pyPath;
using ptn_test::readAll;
using ptn_test::ReadLine;
using ptn_test::runTool;
using ptn_test::SourceHolder;
using ptn_test::wide;
using qxuf_test::FailingUnmap;
using qxuf_test::LogCapture;

// Tests build their archives in the temporary folder with a Python script, open them through the
// general VKT_openPtnFile and compare the lines that readAll collects.
class ZipSource : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return dir_.pathOf(name); }

  // The result is returned unchecked because several tests expect a refusal. The reader, if one is
  // made, goes to the holder of the caller.
  int32_t open(const std::string& name, SourceHolder* source) const {
    const std::u16string file = wide(path(name));
    return VKT_openPtnFile(file.c_str(), nullptr, &source->reader);
  }

  // The lines Python's split gives for the data bytes `data` (a Python expression).
  static std::vector<std::string> referenceLines(const std::string& data) {
    std::vector<std::string> lines;
    // The script prints each line as hex, so that CR, tab and other bytes of the data cannot
    // disturb the line-based output of the tool.
    for (const std::string& hex : runTool("for line in t.reference_lines(" + data + "):\n    print(line.hex())\n")) {
      lines.push_back(ptn_test::fromHexLine(hex));
    }
    return lines;
  }

  // Strips the results from the lines after checking that each is the expected one. The check is
  // an EXPECT because an ASSERT cannot be used in a function that returns a value; the text shown
  // on failure is cut to 40 bytes.
  static std::vector<std::string> texts(const std::vector<ReadLine>& lines, int32_t expected = VKT_PTN_LINE_OK) {
    std::vector<std::string> out;
    for (const ReadLine& line : lines) {
      EXPECT_EQ(line.result, expected) << line.text.substr(0, 40);
      out.push_back(line.text);
    }
    return out;
  }

  qxuf_test::TempDir dir_;
};

// Text with every kind of line end, empty lines and a last line without LF.
const char kText[] =
    "b'<data>\\r\\n  <h act=\"A\">\\n\\n\\r\\n\\tline with a tab\\r\\n' + b''.join(b'entry %d\\n' % i for i in "
    "range(5000)) + b'last line without LF'";

TEST_F(ZipSource, ArchivesFromZipAndPythonReadLineByLine) {
  // Both tools get the same data, so one list of expected lines serves for both archives.
  runTool(std::string("data = ") + kText + "\nt.zip_command(" + pyPath(path("command.zip")) +
          ", 'patterns.txt', data)\nt.zip_python(" + pyPath(path("python.zip")) + ", 'patterns.txt', data)\n");
  const std::vector<std::string> expected = referenceLines(kText);
  // Five lines before the entries (two of them empty), 5000 entries and the last line without LF
  // make 5006. The fixed count also guards against a tool run that printed too little.
  ASSERT_EQ(expected.size(), 5006u);
  for (const char* name : {"command.zip", "python.zip"}) {
    SCOPED_TRACE(name);
    SourceHolder source;
    ASSERT_EQ(open(name, &source), 0);
    EXPECT_EQ(texts(readAll(source.reader)), expected);
    const uint64_t count = source.reader->lineNumber;  // a packed field, read by value
    EXPECT_EQ(count, expected.size());
    // The state may be cast to the ZIP type only because the open above recognised the file as an
    // archive.
    auto* state = static_cast<VKT_ZipState*>(source.reader->state);
    EXPECT_STREQ(state->entries[0].name, "patterns.txt");
    EXPECT_EQ(state->entries[0].method, VKT_ZIP_METHOD_DEFLATE);
  }
}

// Chunks of the inflated data end at multiples of 32768: a CR that ends one
// chunk before the LF that starts the next still belongs to the line end.
TEST_F(ZipSource, CrAtTheEndOfAnInflateChunk) {
  // The x's fill offsets 0 to 32766, the CR is at 32767 and its LF at 32768. With that LF and
  // "second\r\n" 32777 bytes are used, so the y's end at 65534, the next CR is at 65535 and its LF
  // at 65536. Both line ends are thus split by a chunk border.
  const std::string data =
      "b'x' * 32767 + b'\\r\\nsecond\\r\\n' + b'y' * (65536 - 32777 - 1) + b'\\r' + b'\\nthird\\r\\n'";
  runTool("t.zip_python(" + pyPath(path("cr.zip")) + ", 'a.txt', " + data + ")\n");
  SourceHolder source;
  ASSERT_EQ(open("cr.zip", &source), 0);
  // A buffer that takes the long lines whole.
  const std::vector<std::string> lines = texts(readAll(source.reader, 70000));
  EXPECT_EQ(lines, referenceLines(data));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], std::string(32767, 'x')) << "the CR before the chunk's end is dropped";
  EXPECT_EQ(lines[1], "second");
  EXPECT_EQ(lines[2].size(), 65536u - 32777 - 1);
  EXPECT_EQ(lines[3], "third");
}

TEST_F(ZipSource, LongLineComesInPieces) {
  // The long line has 8191 + 1809 = 10000 bytes. The letter changes exactly where the first piece
  // must end, so a byte lost or repeated at the cut shows up in the comparison.
  runTool("t.zip_python(" + pyPath(path("long.zip")) + ", 'a.txt', b'a' * 8191 + b'b' * 1809 + b'\\nnext\\n')\n");
  SourceHolder source;
  ASSERT_EQ(open("long.zip", &source), 0);
  const std::vector<ReadLine> lines = readAll(source.reader);
  ASSERT_EQ(lines.size(), 3u);
  // A line over the limit is not an error here: the call fills the buffer up to the terminator,
  // 8191 bytes, and the next call goes on with the rest. A caller must join the pieces until one
  // comes back as OK.
  EXPECT_EQ(lines[0].result, VKT_PTN_LINE_TOO_LONG);
  EXPECT_EQ(lines[0].text, std::string(8191, 'a'));
  EXPECT_EQ(lines[1].result, VKT_PTN_LINE_OK);
  EXPECT_EQ(lines[1].text, std::string(1809, 'b'));
  EXPECT_EQ(lines[2].result, VKT_PTN_LINE_OK);
  EXPECT_EQ(lines[2].text, "next");
  const uint64_t count = source.reader->lineNumber;  // a packed field, read by value
  EXPECT_EQ(count, 2u) << "a piece is no line of its own";
}

TEST_F(ZipSource, OnlyTheFirstEntryIsRead) {
  runTool("t.zip_python(" + pyPath(path("two.zip")) +
          ", 'first.txt', b'one\\ntwo', more=[('second.txt', b'three')])\n");
  SourceHolder source;
  ASSERT_EQ(open("two.zip", &source), 0);
  EXPECT_EQ(texts(readAll(source.reader)), (std::vector<std::string>{"one", "two"}));
  auto* state = static_cast<VKT_ZipState*>(source.reader->state);
  // Asserted before the second entry is looked at, since entries[1] means nothing in an archive
  // with one entry.
  ASSERT_EQ(state->entryCount, 2u);
  // The second entry passed its checks; it lacks a stream because it is not the first, not because
  // it was refused.
  EXPECT_TRUE(state->entries[1].usable);
  EXPECT_FALSE(state->entries[1].streamReady) << "only the first entry gets a stream";
}

TEST_F(ZipSource, ProgressReportsConsumedBytes) {
  runTool("t.zip_python(" + pyPath(path("p.zip")) +
          ", 'a.txt', b''.join(b'line %05d\\n' % i for i in range(10000)))\n");
  SourceHolder source;
  ASSERT_EQ(open("p.zip", &source), 0);
  // Collects what the callback reports: one consumed value per call, and the last total.
  struct Seen {
    std::vector<uint64_t> consumed;
    uint32_t total = 0;
  } seen;
  std::vector<char> line(VKT_PTN_READ_LINE_SIZE);
  uint64_t length = 0;
  // The lambda captures nothing, as it has to convert to a plain function pointer; the collector
  // reaches it through the param pointer.
  auto progress = [](void* param, uint64_t consumed, uint32_t total) {
    static_cast<Seen*>(param)->consumed.push_back(consumed);
    static_cast<Seen*>(param)->total = total;
  };
  // The size is passed as 0 here, so the buffer is made with the full VKT_PTN_READ_LINE_SIZE. The
  // loop stops at any result other than OK, and the count below shows that it did not stop early.
  while (VKT_readlinePtnFile(line.data(), 0, &length, progress, &seen, source.reader) == VKT_PTN_LINE_OK) {
  }
  // One report per line read: the last call, which finds the end, adds none.
  ASSERT_EQ(seen.consumed.size(), 10000u);
  EXPECT_EQ(seen.total, 110000u);
  for (size_t i = 0; i < seen.consumed.size(); ++i) ASSERT_EQ(seen.consumed[i], 11 * (i + 1)) << i;
}

TEST_F(ZipSource, EmptyEntryEndsAtOnce) {
  runTool("t.zip_python(" + pyPath(path("empty.zip")) + ", 'a.txt', b'')\n");
  SourceHolder source;
  ASSERT_EQ(open("empty.zip", &source), 0);
  // An error would appear in the list as an entry of its own, so an empty list means that the very
  // first read reported the end.
  EXPECT_TRUE(readAll(source.reader).empty());
}

// The name field holds 511 bytes and the terminator, whatever the archive says.
TEST_F(ZipSource, LongEntryNameIsCutToItsField) {
  runTool("t.zip_python(" + pyPath(path("name.zip")) + ", 'n' * 600, b'text')\n");
  SourceHolder source;
  ASSERT_EQ(open("name.zip", &source), 0);
  auto* state = static_cast<VKT_ZipState*>(source.reader->state);
  // The length keeps the value from the archive while the stored name is cut, so nameLength must
  // not be used as the length of the name field.
  EXPECT_EQ(state->entries[0].nameLength, 600u);
  EXPECT_EQ(std::strlen(state->entries[0].name), VKT_ZIP_NAME_SIZE - 1);
  // The text still comes out right, so the entry data is looked for behind the whole 600-byte name
  // and not behind the cut one.
  EXPECT_EQ(texts(readAll(source.reader)), std::vector<std::string>{"text"});
}

// Archives the open refuses, with the line that says why.
TEST_F(ZipSource, RefusedArchives) {
  // A valid archive that the cases then damage. It has no comment, so its end record is the last
  // 22 bytes, and fields can be addressed from the end of the file: the entry counts at -14 and
  // -12, the directory offset at -6.
  const std::string make = "t.zip_python(OUT, 'a.txt', b'abc\\n')\n";
  // Each script first makes or damages OUT, and the message is the part of the log that names the
  // check which must refuse it. An archive that fails for another reason thus fails the test.
  struct Case {
    const char* name;
    std::string script;  // writes OUT
    std::string message;
  } cases[] = {
      {"an archive comment", "t.zip_python(OUT, 'a.txt', b'abc\\n', comment=b'a comment')\n",
       "This zip-file does not support: Pos("},
      {"several disks", make + "t.patch_end_record(OUT, disk=1, central_disk=1)\n",
       "This zip-file does not support: ui16EntryCD(1), ui16Entry(1), ui16DiskCDNO(1), ui16DiskNO(1)"},
      {"entries on other disks", make + "t.patch_end_record(OUT, disk_entries=0)\n",
       "This zip-file does not support: ui16EntryCD(1), ui16Entry(0), ui16DiskCDNO(0), ui16DiskNO(0)"},
      {"no end record", "open(OUT, 'wb').write(b'plain text, no archive' * 10)\n",
       "Cannot find the magic number from the tail of specified zip file(1024)."},
      {"an empty file", "open(OUT, 'wb').close()\n", "Open MapView of file mapping for '"},
      {"central directory past the end record",
       make + "b = bytearray(open(OUT, 'rb').read())\nb[-6:-2] = (len(b)).to_bytes(4, 'little')\n"
              "open(OUT, 'wb').write(b)\n",
       "The central directory of the zip file lies outside the file"},
      {"more entries than the directory holds",
       make + "b = bytearray(open(OUT, 'rb').read())\nb[-14:-12] = b'\\xff\\xff'\nb[-12:-10] = b'\\xff\\xff'\n"
              "open(OUT, 'wb').write(b)\n",
       "The central directory of the zip file lies outside the file"},
  };
  // All cases write the same file name, so the holder has to go out of scope in each round before
  // the next script replaces the file.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    runTool("OUT = " + pyPath(path("bad.zip")) + "\n" + c.script);
    LogCapture log;
    SourceHolder source;
    EXPECT_EQ(open("bad.zip", &source), -1);
    // After a refusal the caller gets no reader and has nothing to close.
    EXPECT_EQ(source.reader, nullptr);
    EXPECT_TRUE(log.contains(c.message)) << testing::PrintToString(log.texts());
    // Whatever check failed, the open ends with this general line, which names the file.
    EXPECT_TRUE(log.contains("Open '" + path("bad.zip") + "' failed! FileType(2)"));
  }
  LogCapture log;
  SourceHolder source;
  EXPECT_EQ(open("missing.zip", &source), -1);
  EXPECT_TRUE(log.has("Open input file '" + path("missing.zip") + "' failed!", QXUF_LOG_FATAL));
}

// Entries whose own data the reader cannot use: the archive opens, but its
// first entry gives no line.
TEST_F(ZipSource, RefusedFirstEntries) {
  // The local header of the only entry starts at offset 0, so a script can reach its extra field
  // length at bytes 28 and 29 directly.
  const std::string make = "t.zip_python(OUT, 'a.txt', b'abc\\n' * 100)\n";
  // Central header fields of the first entry (the directory's offset is in the end record).
  const std::string central = "b = bytearray(open(OUT, 'rb').read())\ncd = int.from_bytes(b[-6:-2], 'little')\n";
  const std::string save = "open(OUT, 'wb').write(b)\n";
  // Offsets from cd are central header fields: 10 the method, 20 the compressed size, 28 the name
  // length, 42 the offset of the local header. The offset 0xfffffff0 is chosen near the top of the
  // range: in 32 bits, adding the 30 bytes of a local header would wrap to 14 and look like a
  // place inside the file.
  struct Case {
    const char* name;
    std::string script;
    std::string message;
  } cases[] = {
      {"a stored entry", "t.zip_python(OUT, 'a.txt', b'abc\\n', method=0)\n",
       "Entry 0 of the zip file is not deflated (method 0)."},
      {"a bzip2 entry", make + central + "b[cd + 10:cd + 12] = (12).to_bytes(2, 'little')\n" + save,
       "Entry 0 of the zip file is not deflated (method 12)."},
      {"local header past the file",
       make + central + "b[cd + 42:cd + 46] = (len(b) - 10).to_bytes(4, 'little')\n" + save,
       "Cannot find the magic number from the specified zip file."},
      {"local header offset far outside", make + central + "b[cd + 42:cd + 46] = b'\\xf0\\xff\\xff\\xff'\n" + save,
       "Cannot find the magic number from the specified zip file."},
      {"compressed size past the file", make + central + "b[cd + 20:cd + 24] = b'\\xff\\xff\\xff\\x7f'\n" + save,
       "Entry 0 of the zip file lies outside the file."},
      {"local extra field past the file",
       make + "b = bytearray(open(OUT, 'rb').read())\nb[28:30] = b'\\xff\\xff'\n" + save,
       "Entry 0 of the zip file lies outside the file."},
      {"central name past the directory", make + central + "b[cd + 28:cd + 30] = b'\\xff\\x0f'\n" + save,
       "Entry 0 of the zip file lies outside the central directory."},
      {"central signature", make + central + "b[cd + 2] = 9\n" + save,
       "Cannot find the magic number from the specified zip file."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    runTool("OUT = " + pyPath(path("entry.zip")) + "\n" + c.script);
    LogCapture log;
    SourceHolder source;
    // Unlike damage to the end record, damage to one entry is logged during the open but does not
    // fail it.
    ASSERT_EQ(open("entry.zip", &source), 0) << "a refused entry leaves the archive open";
    EXPECT_TRUE(log.has(c.message, QXUF_LOG_FATAL)) << testing::PrintToString(log.texts());
    const std::vector<ReadLine> lines = readAll(source.reader);
    // The read fails at once and readAll stops there, so the error is the only item and no text
    // came before it.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].result, VKT_PTN_LINE_ERROR);
    EXPECT_TRUE(log.has("The first entry of the zip file cannot be read.", QXUF_LOG_FATAL));
    // The close still returns 0. The entry never got an inflate stream, so inflateEnd answers -2,
    // the zlib code for a bad stream state, and the close logs that and goes on.
    EXPECT_EQ(VKT_closePtnFile(&source.reader), 0);
    EXPECT_TRUE(log.has("inflateEnd failed when close 0 file in Zip! ErrCode: -2", QXUF_LOG_FATAL));
    EXPECT_TRUE(log.has("Close zip handle failed!", QXUF_LOG_FATAL));
  }
}

// A deflate stream that the archive cuts short fails the read, never more.
TEST_F(ZipSource, CutDeflateStreamFailsTheRead) {
  // The 256 byte values repeated 400 times hold an LF in each round, so the lines stay far below
  // the buffer limit and the only possible failure is the missing half of the stream. Only the
  // size in the central header is halved; the deflate data itself is left whole.
  runTool("t.zip_python(" + pyPath(path("cut.zip")) +
          ", 'a.txt', bytes(range(256)) * 400)\n"
          "b = bytearray(open(" +
          pyPath(path("cut.zip")) +
          ", 'rb').read())\n"
          "cd = int.from_bytes(b[-6:-2], 'little')\n"
          "size = int.from_bytes(b[cd + 20:cd + 24], 'little')\n"
          "b[cd + 20:cd + 24] = (size // 2).to_bytes(4, 'little')\n"
          "open(" +
          pyPath(path("cut.zip")) + ", 'wb').write(b)\n");
  LogCapture log;
  SourceHolder source;
  ASSERT_EQ(open("cut.zip", &source), 0);
  const std::vector<ReadLine> lines = readAll(source.reader);
  // Whole lines may come before the error, so only the last item is checked; the list must not be
  // empty for back() to be valid.
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().result, VKT_PTN_LINE_ERROR);
  EXPECT_TRUE(log.contains("Uncomporess ZipFile failed! ErrCode: "));
}

// Every truncation of a valid archive loses its end record: refused at open.
TEST_F(ZipSource, EveryTruncationIsRefused) {
  runTool("t.zip_python(" + pyPath(path("whole.zip")) + ", 'a.txt', b'<data>\\n</data>\\n', more=[('b', b'x')])\n");
  const std::string whole = qxuf_test::readFileBytes(path("whole.zip"));
  // Guards the loop below, which would prove little if the archive had come out nearly empty.
  ASSERT_GT(whole.size(), 100u);
  // Starts at 0, the empty file, and ends one byte short of the whole archive. With no archive
  // comment the end record reaches to the last byte, so even that cut damages it.
  for (size_t size = 0; size < whole.size(); ++size) {
    qxuf_test::writeFileBytes(path("cut.zip"), whole.substr(0, size));
    SourceHolder source;
    ASSERT_EQ(open("cut.zip", &source), -1) << size;
    ASSERT_EQ(source.reader, nullptr);
  }
  // The uncut bytes open and read correctly, which shows that the refusals above come from the
  // cutting alone.
  SourceHolder source;
  ASSERT_EQ(open("whole.zip", &source), 0);
  EXPECT_EQ(texts(readAll(source.reader)), (std::vector<std::string>{"<data>", "</data>"}));
}

// Keeps the order of the log. Comparing the whole list then also catches a fatal line too many or
// in the wrong place, which a search for single lines would miss.
std::vector<std::string> fatalLines(const LogCapture& log) {
  std::vector<std::string> texts;
  for (const CapturedLine& line : log.lines()) {
    if (line.level == QXUF_LOG_FATAL) texts.push_back(line.text);
  }
  return texts;
}

// Releasing the archive logs each step that fails: the unmapping, which
// releases the view and the file mapping at once, and the closing of the
// file; a close ends with "Close mmap file error!" and still succeeds, and a
// refused archive is released with the same lines.
TEST_F(ZipSource, FailuresToUnmapOrCloseAreLogged) {
  runTool("t.zip_python(" + pyPath(path("a.zip")) + ", 'a.txt', b'abc\\n')\n");
  runTool("open(" + pyPath(path("bad.zip")) + ", 'wb').write(b'plain text, no archive' * 10)\n");
  const std::vector<std::string> view = {"Close MapView of file mapping failed!", "Close file mapping failed!"};
  const std::string file = "Close file failed!";
  struct Case {
    // A set of bits, so the unmapping and the closing can fail together, as in the last case.
    uint32_t failing;
    std::vector<std::string> lines;  // of releasing the mapping
  } cases[] = {
      {PLAT_UNMAP_OK, {}},
      {PLAT_UNMAP_VIEW_FAILED, view},
      {PLAT_UNMAP_CLOSE_FAILED, {file}},
      {PLAT_UNMAP_VIEW_FAILED | PLAT_UNMAP_CLOSE_FAILED, {view[0], view[1], file}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing);
    {
      // The archive is opened before the capture and the fault begin, so the list holds only the
      // lines of the close.
      SourceHolder source;
      ASSERT_EQ(open("a.zip", &source), 0);
      LogCapture log;
      FailingUnmap failing(c.failing);
      EXPECT_EQ(VKT_closePtnFile(&source.reader), 0);
      // With no failure the list stays empty and the closing line must be absent too; with both
      // failures it has the three lines of the case and then that line.
      std::vector<std::string> expected = c.lines;
      if (!expected.empty()) expected.push_back("Close mmap file error!");
      EXPECT_EQ(fatalLines(log), expected);
    }
    LogCapture log;
    // Here the fault has to be in place before the open, because a refused open releases the
    // mapping itself before it returns.
    FailingUnmap failing(c.failing);
    SourceHolder source;
    EXPECT_EQ(open("bad.zip", &source), -1);
    // The release lines stand between the reason for the refusal and the general line about the
    // failed open.
    std::vector<std::string> expected = {"Cannot find the magic number from the tail of specified zip file(1024).",
                                         "Cannot identify input file '" + path("bad.zip") + "'!"};
    expected.insert(expected.end(), c.lines.begin(), c.lines.end());
    expected.push_back("Open '" + path("bad.zip") + "' failed! FileType(2)");
    EXPECT_EQ(fatalLines(log), expected);
  }
}

TEST_F(ZipSource, ArgumentsAreChecked) {
  LogCapture log;
  EXPECT_EQ(VKT_openPtnFile(u"x", nullptr, nullptr), -1);
  EXPECT_TRUE(log.has("ppFileData cannot be null.", QXUF_LOG_FATAL));
  char line[16];
  uint64_t length = 0;
  EXPECT_EQ(VKT_readlinePtnFile(line, 0, &length, nullptr, nullptr, nullptr), -1);
  EXPECT_TRUE(log.has("pFileData cannot be null.", QXUF_LOG_FATAL));
  EXPECT_EQ(VKT_closePtnFile(nullptr), -1);
  // A null address of the reader pointer and a null reader behind a valid address are two
  // different cases, and both are refused.
  VKT_PtnFileReader* none = nullptr;
  EXPECT_EQ(VKT_closePtnFile(&none), -1);
  // Built by hand to call the ZIP functions directly, without the checks of the general functions,
  // and with a state that was never set.
  VKT_PtnFileReader reader = {0, nullptr, 0, VKT_openPtnFileZIP, VKT_readlinePtnFileZIP, VKT_closePtnFileZIP};
  EXPECT_EQ(VKT_readlinePtnFileZIP(line, sizeof line, &length, nullptr, nullptr, &reader), -1);
  EXPECT_TRUE(log.has("internal data structure cannot be null.", QXUF_LOG_FATAL));
  EXPECT_EQ(VKT_closePtnFileZIP(&reader), -1);
  EXPECT_EQ(VKT_openPtnFileZIP(u"x", nullptr), -1);
}

}  // namespace
