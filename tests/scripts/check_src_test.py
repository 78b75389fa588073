#!/usr/bin/python3
"""The source check (scripts/check-src) on a small tree under the real floors
table: each planted fault makes it fail with exactly that fault's line, and
code that only looks like a fault leaves it passing."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SCRIPT = os.path.join(ROOT, "scripts", "check-src")

# A tree whose files use only what their floors may: the text helpers, a
# platform file that calls the system, a logger and a URL module above them,
# and an HTTP header one floor higher still.
CLEAN_TREE = {
    "include/qxuf.h": "#define QXUF_H 1\n",
    "src/qxufutils/qxuf_string.h": "int qxuf_snprintf(char* b, unsigned long s, const char* f, ...);\n",
    "src/qxufutils/qxuf_string.cpp": (
        '#include "qxufutils/qxuf_string.h"\n'
        "#include <cstdio>\n"
        "int f(char* b) { return std::snprintf(b, 4, \"%d\", 1); }\n"),
    "src/platform/README.md": "plat_socket.h: TCP sockets\n",
    "src/platform/plat_socket.h": "int plat_socketOpen(int family);\n",
    "src/platform/plat_socket.cpp": (
        '#include "platform/plat_socket.h"\n'
        "#include <sys/socket.h>\n"
        "#include <unistd.h>\n"
        '#include "qxufutils/qxuf_string.h"\n'
        "int plat_socketOpen(int family) { int fd = socket(family, SOCK_STREAM, 0); close(fd); return fd; }\n"),
    "src/qxuflog/qxuf_log.h": '#include "platform/plat_socket.h"\n#include "qxufutils/qxuf_string.h"\n',
    "src/qxufurl/qxuf_url.cpp": (
        '#include "qxuf.h"\n'
        '#include "qxuf_format_keys.h"\n'
        "#include <cstdio>\n"
        "#include <cstring>\n"
        "\n"
        '#include "qxuflog/qxuf_log.h"\n'
        '#include "qxufurl/qxuf_url.h"\n'
        "\n"
        "int qxuf_urlLength(const char* url) { return static_cast<int>(std::strlen(url)); }\n"),
    "src/qxufurl/qxuf_url.h": "int qxuf_urlLength(const char* url);\n",
    "src/qxufhttp/qxuf_http.h": '#include "qxufurl/qxuf_url.h"\nint qxuf_httpGet(const char* url);\n',
}

# Code the check must let pass outside the platform and the text helpers.
NOT_FAULTS = {
    "a member call": "void f(File& file, Stream* stream) { file.open(\"x\"); stream->read(nullptr, 0); }\n",
    "a call under another qualifier": "int f(int h) { return Cache::close(h) + ns::socket(1); }\n",
    "a name in a comment": "// socket(AF_INET, SOCK_STREAM, 0) is the platform's\n/* getenv(\"HOME\") */ int x;\n",
    "a name in a string": "const char* kText = \"socket(2) failed, snprintf(\";\n",
    "a name in a raw string": "const char* kRaw = R\"x(connect(fd, \"a)\" ) strcpy()x\";\n",
    "a character literal and digit separators": "int f() { return '(' + 1'000 + 0x1'0; } int g(int t) { return t; }\n",
    "a method declaration": "struct Reader {\n  int32_t open(const char* path);\n  void close();\n};\n",
    "a method called inside its class": (
        "struct Reader {\n  ~Reader() { close(); }\n  void close() {}\n  int32_t open(const char*) { return 0; }\n"
        "  int32_t reopen(const char* p) { close(); return open(p); }\n};\n"),
    "a function definition of its own": "static int32_t send(int a, int b) { return a + b; }\nint g() { return send(1, 2); }\n",
    "a callback parameter": "int run(ReadFunc read, void* c) { return read(c, 4); }\n",
    "a callback variable": "int now(ClockFunc (*get)()) { ClockFunc clock = get(); return clock != 0 ? clock() : 0; }\n",
    "a pointer to a function": "int step(int32_t (*write)(const void*, int), const void* b) { return write(b, 1); }\n",
    "a lambda parameter": "int f() { return apply([](Writer write) { return write(1); }); }\n",
    "the bounded helpers": "int f(char* b) { return qxuf_snprintf(b, 4, \"%d\", 1) + int(qxuf_strlcpy(b, \"x\", 4)); }\n",
    "the algorithm std::remove": "void f(V& v) { v.erase(std::remove(v.begin(), v.end(), 0), v.end()); }\n",
    "a stdio stream from the platform": "#include <cstdio>\nint f(FILE* s, char* b) { return std::fread(b, 1, 4, s) + std::fclose(s); }\n",
}

# Planted faults: (file, text added at its end, the line of the fault that the
# text contains, rule, detail). The fault's line is found by its text.
FAULTS = [
    ("src/qxufurl/qxuf_url.cpp", '#include "qxufhttp/qxuf_http.h"\n', '#include "qxufhttp',
     "upward-include", "includes qxufhttp/qxuf_http.h of floor `qxufhttp/`, which floor `qxufurl/` may not include"),
    ("src/qxufutils/qxuf_string.cpp", '#include "platform/plat_socket.h"\n', '#include "platform',
     "upward-include",
     "includes platform/plat_socket.h of floor `platform/`, which floor `qxufutils/qxuf_string` may not include"),
    ("src/qxufurl/qxuf_url.cpp", "int f() {\n  return socket(AF_INET, SOCK_STREAM, 0);\n}\n", "socket(",
     "os-call", "calls socket() outside src/platform/"),
    ("src/qxufurl/qxuf_url.cpp", "void f(int fd) { ::close(fd); }\n", "::close",
     "os-call", "calls close() outside src/platform/"),
    ("src/qxuflog/qxuf_log.h", "inline const char* home() { return std::getenv(\"HOME\"); }\n", "getenv",
     "os-call", "calls getenv() outside src/platform/"),
    ("src/qxufurl/qxuf_url.cpp", "int f(int fd) {\n  char b[4];\n  return (int)read(fd, b, 4);\n}\n", "read(",
     "os-call", "calls read() outside src/platform/"),
    ("src/qxufurl/qxuf_url.cpp", "#include <unistd.h>\n", "unistd",
     "os-header", "includes <unistd.h> outside src/platform/"),
    ("src/qxuflog/qxuf_log.h", "#include <sys/stat.h>\n", "sys/stat",
     "os-header", "includes <sys/stat.h> outside src/platform/"),
    ("src/qxufurl/qxuf_url.cpp", "void f(char* b) { std::snprintf(b, 8, \"%d\", 1); }\n", "snprintf",
     "unbounded-text",
     "snprintf outside src/qxufutils/qxuf_string.* (use qxuf_snprintf, qxuf_vsnprintf or qxuf_strlcpy)"),
    ("src/platform/plat_socket.cpp", "void g(char* b, const char* t) { strncpy(b, t, 3); }\n", "strncpy",
     "unbounded-text",
     "strncpy outside src/qxufutils/qxuf_string.* (use qxuf_snprintf, qxuf_vsnprintf or qxuf_strlcpy)"),
    ("src/qxufnew/qxuf_new.cpp", "int qxuf_new();\n", None, "no-floor", "belongs to no floor of docs/MAP.md"),
    ("src/platform/plat_socket_more.h", "int plat_more();\n", None,
     "platform-readme", "is not named in src/platform/README.md"),
    ("src/qxufurl/qxuf_url.cpp", '#include "qxufurl/qxuf_gone.h"\n', "qxuf_gone",
     "unknown-include", 'includes "qxufurl/qxuf_gone.h", which is neither a header under src/ nor a public one'),
]


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "a", encoding="utf-8") as handle:
        handle.write(text)


def line_holding(path, needle):
    with open(path, encoding="utf-8") as handle:
        lines = handle.read().split("\n")
    hits = [number + 1 for number, text in enumerate(lines) if needle in text]
    assert len(hits) == 1, (path, needle, hits)
    return hits[0]


class CheckSrc(unittest.TestCase):
    def make_tree(self):
        """A fresh copy of the clean tree under the real docs/MAP.md; returns its root."""
        root = tempfile.mkdtemp(prefix="check-src-")
        self.addCleanup(shutil.rmtree, root)
        os.makedirs(os.path.join(root, "docs"))
        shutil.copy(os.path.join(ROOT, "docs", "MAP.md"), os.path.join(root, "docs", "MAP.md"))
        for path, text in CLEAN_TREE.items():
            write(os.path.join(root, path), text)
        return root

    def run_check(self, root):
        done = subprocess.run([sys.executable, SCRIPT, "--root", root], capture_output=True, text=True)
        return done.returncode, done.stdout.splitlines()

    def test_the_clean_tree_passes(self):
        self.assertEqual(self.run_check(self.make_tree()), (0, []))

    def test_look_alikes_pass(self):
        root = self.make_tree()
        path = os.path.join(root, "src", "qxufurl", "qxuf_look_alike.cpp")
        for name, text in NOT_FAULTS.items():
            with self.subTest(name):
                with open(path, "w", encoding="utf-8") as handle:
                    handle.write(text)
                self.assertEqual(self.run_check(root), (0, []))

    def test_each_planted_fault_is_reported_alone(self):
        for relative, text, needle, rule, detail in FAULTS:
            with self.subTest(rule=rule, text=text):
                root = self.make_tree()
                path = os.path.join(root, relative)
                write(path, text)
                line = 1 if needle is None else line_holding(path, needle)
                self.assertEqual(self.run_check(root), (1, [f"{relative}:{line}: {rule}: {detail}"]))

    def test_the_table_runs_one_way(self):
        cases = [
            ("qxuflog/", "`platform/` names `qxuflog/`, which is not on an earlier row"),
            ("qxufnone/", "`platform/` names `qxufnone/`, which is no floor"),
        ]
        for floor, detail in cases:
            with self.subTest(detail):
                root = self.make_tree()
                map_path = os.path.join(root, "docs", "MAP.md")
                with open(map_path, encoding="utf-8") as handle:
                    lines = handle.read().split("\n")
                number = next(i for i, text in enumerate(lines) if text.startswith("| `platform/` |"))
                cells = lines[number].split("|")
                cells[-2] = f" `qxufutils/qxuf_string`, `{floor}` "
                lines[number] = "|".join(cells)
                with open(map_path, "w", encoding="utf-8") as handle:
                    handle.write("\n".join(lines))
                self.assertEqual(self.run_check(root), (1, [f"docs/MAP.md:{number + 1}: floor-table: {detail}"]))

    def test_a_tree_without_src_is_a_usage_error(self):
        root = self.make_tree()
        shutil.rmtree(os.path.join(root, "src"))
        done = subprocess.run([sys.executable, SCRIPT, "--root", root], capture_output=True, text=True)
        self.assertEqual((done.returncode, done.stdout), (2, ""))


if __name__ == "__main__":
    unittest.main(verbosity=2)
