// The TLS container without a peer: life cycle, defaults, every option's
// checks and its effect on the version counter, the custom cipher lists,
// the trusted store's sources and its limit of 1000 objects.
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <string>
#include <vector>

#include "platform/plat_trust.h"
#include "support/log_capture.h"
#include "support/test_util.h"
#include "tls_test_util.h"

namespace {

using qxuf_test::OwnedContainer;
using qxuf_test::TestPki;

// Counts the certificates of a PEM file by its armour lines.
int pemCertificates(const std::string& text) {
  int count = 0;
  for (size_t at = text.find("-----BEGIN CERTIFICATE-----"); at != std::string::npos;
       at = text.find("-----BEGIN CERTIFICATE-----", at + 1)) {
    ++count;
  }
  return count;
}

uint32_t getWord(QX_UF_TLS_CONTAINER* container, uint32_t id, int32_t* result = nullptr) {
  uint32_t value = 0xDEADBEEF;
  uint32_t size = sizeof value;
  const int32_t got = qx_uf_getTLSContainerOption(container, id, &value, &size);
  if (result != nullptr) *result = got;
  return value;
}

TEST(TlsContainer, LifeCycle) {
  LogCapture log;
  EXPECT_EQ(qx_uf_initTLSContainer(nullptr), -1);
  EXPECT_EQ(qx_uf_lazyInitContainer(nullptr), -1);
  EXPECT_EQ(qx_uf_resetTLSContainer(nullptr), -1);
  EXPECT_EQ(qx_uf_uninitTLSContainer(nullptr), 1);
  QX_UF_TLS_CONTAINER* container = nullptr;
  EXPECT_EQ(qx_uf_uninitTLSContainer(&container), 1);
  ASSERT_EQ(qx_uf_lazyInitContainer(&container), 1);
  ASSERT_NE(container, nullptr);
  EXPECT_TRUE(log.has(OpenSSL_version(OPENSSL_VERSION)));
  EXPECT_TRUE(log.has("Default min TLS version is 0. VerifyHost is 1. VerifyPeer is 1. Cipher suites is 0."));
  EXPECT_TRUE(log.has("Clean certificate successfully, try to load built-in certificate"));
  // A second lazy init keeps the container.
  QX_UF_TLS_CONTAINER* same = container;
  EXPECT_EQ(qx_uf_lazyInitContainer(&container), 1);
  EXPECT_EQ(container, same);
  EXPECT_EQ(qx_uf_uninitTLSContainer(&container), 1);
  EXPECT_EQ(container, nullptr);
}

TEST(TlsContainer, ResetAppliesTheDefaultsToTheClientContext) {
  OwnedContainer container;
  EXPECT_EQ(getWord(container.get(), QXUF_SSL_MIN_PROTOCOL_VERSION), 0u);
  EXPECT_EQ(getWord(container.get(), QXUF_SSL_VERIFY_PEER), 1u);
  EXPECT_EQ(getWord(container.get(), QXUF_SSL_VERIFY_HOST), 1u);
  EXPECT_EQ(getWord(container.get(), QXUF_SSL_CIPHER_SUITE), 0u);
  // Connection objects made on the client context verify from the start.
  EXPECT_EQ(SSL_CTX_get_verify_mode(container->pClientContext), SSL_VERIFY_PEER);
  EXPECT_EQ(SSL_CTX_get_min_proto_version(container->pClientContext), TLS1_VERSION);
  // The store holds the system's roots, each once.
  const std::string bundle = qxuf_test::readText(plat_systemRootCertificatesFile());
  ASSERT_GT(pemCertificates(bundle), 50);
  EXPECT_EQ(qx_uf_countTLSContainerObjects(container.get()), pemCertificates(bundle));
  // A reset keeps the custom lists.
  ASSERT_EQ(qxuf_test::setList(container.get(), QXUF_SSL_CIPHER_LIST, "HIGH"), 1);
  ASSERT_EQ(qxuf_test::setWord(container.get(), QXUF_SSL_VERIFY_PEER, 0), 1);
  ASSERT_EQ(qx_uf_resetTLSContainer(container.get()), 1);
  EXPECT_EQ(getWord(container.get(), QXUF_SSL_VERIFY_PEER), 1u);
  EXPECT_STREQ(container->szCipherList, "HIGH");
}

TEST(TlsContainer, OptionValuesAndTheVersionCounter) {
  struct Case {
    uint32_t id;
    uint32_t value;
    uint32_t size;
    int32_t result;
    bool versionMoves;
    const char* message;  // nullptr: none checked
  } cases[] = {
      {QXUF_SSL_MIN_PROTOCOL_VERSION, 2, 4, 1, true, "Min TLS version has been changed to 2"},
      {QXUF_SSL_MIN_PROTOCOL_VERSION, 3, 4, -1, true, "Invalid protocol version(3)"},
      {QXUF_SSL_MIN_PROTOCOL_VERSION, 1, 8, -202, true, nullptr},
      {QXUF_SSL_VERIFY_PEER, 0, 4, 1, true, "TLS verify peer has been changed to 0"},
      {QXUF_SSL_VERIFY_PEER, 2, 4, -1, true, "Invalid verifyPeer value(2)"},
      {QXUF_SSL_VERIFY_PEER, 1, 2, -202, true, nullptr},
      {QXUF_SSL_VERIFY_HOST, 0, 4, 1, true, "TLS verify host has been changed to 0"},
      {QXUF_SSL_VERIFY_HOST, 0xFFFFFFFF, 4, -1, true, "Invalid verifyHost value(-1)."},
      {QXUF_SSL_CIPHER_SUITE, 3, 4, 1, true, "TLS cipher suites has been changed to 3"},
      {QXUF_SSL_CIPHER_SUITE, 4, 4, -1, true, "Invalid cipher suites(4)"},
      {QXUF_SSL_CERTIFICATE, 0, 4, -202, true, nullptr},
      {QXUF_SSL_IS_FIPS_ENABLED, 1, 4, -12, false, "User can't set QXUF_SSL_IS_FIPS_ENABLED option"},
      {8, 0, 4, -1, false, "Invalid QX_UF_SSL_OPTION_ID(8)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.id) + " = " + std::to_string(c.value) + " (" + std::to_string(c.size) + ")");
    OwnedContainer container;
    const uint32_t before = container->u32Version.load();
    const uint32_t was = c.id < 4 ? getWord(container.get(), c.id) : 0;
    uint64_t value = c.value;
    LogCapture log;
    EXPECT_EQ(qx_uf_setTLSContainerOption(container.get(), c.id, &value, c.size), c.result);
    EXPECT_EQ(container->u32Version.load() - before, c.versionMoves ? 1u : 0u);
    if (c.message != nullptr) {
      EXPECT_TRUE(log.has(c.message)) << c.message;
    }
    if (c.id < 4) {
      EXPECT_EQ(getWord(container.get(), c.id), c.result == 1 ? c.value : was);
    }
  }
  OwnedContainer container;
  LogCapture log;
  EXPECT_EQ(qx_uf_setTLSContainerOption(nullptr, 0, "", 4), -1);
  EXPECT_TRUE(log.has("pTLSContainer can't be null"));
  EXPECT_EQ(qx_uf_setTLSContainerOption(container.get(), 0, nullptr, 4), -1);
  EXPECT_TRUE(log.has("pcvParam can't be null"));
}

TEST(TlsContainer, ReadingOptions) {
  OwnedContainer container;
  ASSERT_EQ(qxuf_test::setWord(container.get(), QXUF_SSL_MIN_PROTOCOL_VERSION, 1), 1);
  EXPECT_EQ(getWord(container.get(), QXUF_SSL_MIN_PROTOCOL_VERSION), 1u);
  int32_t result = 0;
  EXPECT_EQ(getWord(container.get(), QXUF_SSL_IS_FIPS_ENABLED, &result), 0u);  // the default provider is not FIPS
  EXPECT_EQ(result, 1);
  LogCapture log;
  uint64_t wide = 0;
  uint32_t size = sizeof wide;
  EXPECT_EQ(qx_uf_getTLSContainerOption(container.get(), QXUF_SSL_VERIFY_PEER, &wide, &size), -202);
  EXPECT_EQ(size, 4u);
  EXPECT_TRUE(log.has("Incorrect output size - 8! The size should be 4"));
  EXPECT_EQ(qx_uf_getTLSContainerOption(container.get(), QXUF_SSL_CERTIFICATE, &wide, &size), -12);
  EXPECT_TRUE(log.has("User can't get QXUF_SSL_CERTIFICATE option"));
  EXPECT_EQ(qx_uf_getTLSContainerOption(container.get(), 8, &wide, &size), -1);
  EXPECT_EQ(qx_uf_getTLSContainerOption(nullptr, 0, &wide, &size), -1);
  // Lists come back with their terminator; a short buffer learns the size.
  ASSERT_EQ(qxuf_test::setList(container.get(), QXUF_SSL_CIPHER_LIST, "HIGH:!aNULL"), 1);
  char text[32];
  size = 5;
  EXPECT_EQ(qx_uf_getTLSContainerOption(container.get(), QXUF_SSL_CIPHER_LIST, text, &size), -202);
  EXPECT_EQ(size, 12u);
  EXPECT_TRUE(log.has("Incorrect output size - 5! The size should be >= 12"));
  size = sizeof text;
  EXPECT_EQ(qx_uf_getTLSContainerOption(container.get(), QXUF_SSL_CIPHER_LIST, text, &size), 1);
  EXPECT_EQ(size, 12u);
  EXPECT_STREQ(text, "HIGH:!aNULL");
  size = sizeof text;
  EXPECT_EQ(qx_uf_getTLSContainerOption(container.get(), QXUF_SSL_TLS13_CIPHER_LIST, text, &size), 1);
  EXPECT_EQ(size, 1u);
  EXPECT_STREQ(text, "");
}

TEST(TlsContainer, CustomCipherLists) {
  struct Case {
    uint32_t id;
    std::string value;  // bytes handed in, terminator included when wanted
    int32_t result;
    const char* stored;  // the list afterwards
    const char* message;
  } cases[] = {
      {QXUF_SSL_CIPHER_LIST, std::string("HIGH", 5), 1, "HIGH", "Set SSL cipher list to \"HIGH\" (4)"},
      {QXUF_SSL_CIPHER_LIST, std::string("NOT-A-CIPHER", 13), -1043, "", "Fail to set SSL cipher list into SSL object"},
      // OpenSSL takes no empty TLS 1.2 list (it would leave nothing to offer).
      {QXUF_SSL_CIPHER_LIST, std::string(1, '\0'), -1043, "", "Fail to set SSL cipher list into SSL object"},
      {QXUF_SSL_CIPHER_LIST, "HIGH", -1, "",
       "Incorrect input for customized SSL cipher list!Should be end with null terminator"},
      {QXUF_SSL_CIPHER_LIST, "", -202, "",
       "Incorrect data size for customized SSL cipher list - 0!Should be > 0 and <= 2049 (including null terminator)"},
      {QXUF_SSL_CIPHER_LIST, std::string(2050, '\0'), -202, "",
       "Incorrect data size for customized SSL cipher list - 2050!Should be > 0 and <= 2049 (including null "
       "terminator)"},
      {QXUF_SSL_TLS13_CIPHER_LIST, std::string("TLS_AES_128_GCM_SHA256", 23), 1, "TLS_AES_128_GCM_SHA256",
       "Set TLS 1.3 cipher list to \"TLS_AES_128_GCM_SHA256\" (22)"},
      {QXUF_SSL_TLS13_CIPHER_LIST, std::string(1, '\0'), 1, "", "Set TLS 1.3 cipher list to \"\" (0)"},
      {QXUF_SSL_TLS13_CIPHER_LIST, std::string("BOGUS", 6), -1043, "",
       "Fail to set TLS 1.3 cipher list into SSL object"},
      {QXUF_SSL_TLS13_CIPHER_LIST, "X", -1, "",
       "Incorrect input for customized TLS 1.3 cipher list!Should be end with null terminator"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    OwnedContainer container;
    LogCapture log;
    EXPECT_EQ(qx_uf_setTLSContainerOption(container.get(), c.id, c.value.data(),
                                          static_cast<uint32_t>(c.value.size())),
              c.result);
    EXPECT_TRUE(log.contains(c.message));
    EXPECT_STREQ(c.id == QXUF_SSL_CIPHER_LIST ? container->szCipherList : container->szTLS13CipherList, c.stored);
  }
  // The longest list fits whole; one more character does not. (Both are
  // refused by OpenSSL or stored; neither may be cut short.)
  OwnedContainer container;
  std::string longest = "HIGH";
  while (longest.size() + 5 <= QX_UF_SSL_CIPHER_LIST_MAX) longest += ":HIGH";
  longest.resize(QX_UF_SSL_CIPHER_LIST_MAX, ':');
  EXPECT_EQ(qxuf_test::setList(container.get(), QXUF_SSL_CIPHER_LIST, longest), 1);
  EXPECT_EQ(std::string(container->szCipherList), longest);
  EXPECT_EQ(_setContainerSSLCipherList(container.get(), (longest + ":").c_str(), QX_UF_SSL_CIPHER_LIST_MAX + 1),
            -202);
  EXPECT_EQ(std::string(container->szCipherList), longest);
}

class TlsCertificates : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(TestPki::get().ok()) << TestPki::get().failure(); }
};

TEST_F(TlsCertificates, SourcesAddOrStartAfresh) {
  OwnedContainer container;
  const int roots = qx_uf_countTLSContainerObjects(container.get());
  const std::string caPem = qxuf_test::readText(TestPki::get().caFile());
  const std::string leafPem = qxuf_test::readText(TestPki::get().certFile("good"));
  LogCapture log;
  EXPECT_EQ(qxuf_test::trustFile(container.get(), TestPki::get().caFile()), 1);
  EXPECT_TRUE(log.has("import pem file from " + TestPki::get().caFile()));
  EXPECT_TRUE(log.has("Add certificate successfully /CN=libqxuf test CA"));
  EXPECT_EQ(qx_uf_countTLSContainerObjects(container.get()), roots + 1);
  // The same certificate again counts as imported (OpenSSL 3 takes a
  // duplicate as added) and adds no object.
  EXPECT_EQ(qxuf_test::trustMemory(container.get(), caPem), 1);
  EXPECT_EQ(qx_uf_countTLSContainerObjects(container.get()), roots + 1);
  // Two certificates in one text, and text around them.
  EXPECT_EQ(qxuf_test::trustMemory(container.get(), "junk before\n" + leafPem + "between\n" + caPem), 1);
  EXPECT_EQ(qx_uf_countTLSContainerObjects(container.get()), roots + 2);
  // Type 0 drops what was added.
  const QX_UF_SSL_CERTIFICATE_PARAM builtIn = {nullptr, 0, QX_UF_SSL_CERTIFICATE_BUILTIN};
  EXPECT_EQ(qx_uf_setTLSContainerOption(container.get(), QXUF_SSL_CERTIFICATE, &builtIn, sizeof builtIn), 1);
  EXPECT_EQ(qx_uf_countTLSContainerObjects(container.get()), roots);
}

TEST_F(TlsCertificates, RefusedSources) {
  const std::u16string missing = u"/nonexistent/qxuf/ca.pem";
  const char16_t broken[] = {u'/', 0xD800, u'a', 0};  // an unpaired surrogate
  static const char kKey[] = "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n";
  static const char kEncrypted[] =
      "-----BEGIN CERTIFICATE-----\nProc-Type: 4,ENCRYPTED\nDEK-Info: AES-128-CBC,00112233445566778899AABBCCDDEEFF\n\n"
      "AAAA\n-----END CERTIFICATE-----\n";
  struct Case {
    const char* what;
    QX_UF_SSL_CERTIFICATE_PARAM param;
    int32_t result;
    const char* message;
  } cases[] = {
      {"built-in with a size", {nullptr, 4, 0}, -1, "The i32ParamSize should be zero"},
      {"built-in with a pointer", {kKey, 0, 0}, -1, "The pvParam should be null"},
      {"missing file", {missing.c_str(), 0, 1}, -6, nullptr},
      {"null path", {nullptr, 0, 1}, -1, nullptr},
      {"path not convertible", {broken, 0, 1}, -11, "Cannot convert path to a multibyte string!. SysErrCode: 0"},
      {"no PEM", {"hello", 5, 2}, -1041, "No certificate could be imported"},
      {"empty", {"", 0, 2}, -1041, "No certificate could be imported"},
      {"a key only", {kKey, sizeof kKey - 1, 2}, -1041, nullptr},
      {"encrypted entry", {kEncrypted, sizeof kEncrypted - 1, 2}, -1041, nullptr},
      {"negative size", {kKey, -1, 2}, -1, nullptr},
      {"unknown type", {nullptr, 0, 3}, -1, "Invalid eCertificateType(3)"},
  };
  OwnedContainer container;
  const int roots = qx_uf_countTLSContainerObjects(container.get());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture log;
    EXPECT_EQ(qx_uf_setTLSContainerOption(container.get(), QXUF_SSL_CERTIFICATE, &c.param, sizeof c.param),
              c.result);
    if (c.message != nullptr) {
      EXPECT_TRUE(log.has(c.message)) << c.message;
    }
    EXPECT_EQ(qx_uf_countTLSContainerObjects(container.get()), roots);
  }
}

// Makes `count` distinct self-signed certificates as one PEM text, with
// Python's cryptography package (one key signs them all, for speed).
std::string distinctCertificates(int count) {
  const std::string script = R"(
import datetime, sys
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import NameOID
key = ec.generate_private_key(ec.SECP256R1())
now = datetime.datetime(2020, 1, 1)
out = []
for n in range(int(sys.argv[1])):
    name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, 'filler %d' % n)])
    cert = (x509.CertificateBuilder().subject_name(name).issuer_name(name).public_key(key.public_key())
            .serial_number(n + 1).not_valid_before(now).not_valid_after(now + datetime.timedelta(days=1))
            .sign(key, hashes.SHA256()))
    out.append(cert.public_bytes(serialization.Encoding.PEM).decode())
sys.stdout.write(''.join(out))
)";
  return qxuf_test::runPython(script, std::to_string(count));
}

TEST_F(TlsCertificates, StoreHoldsAtMost1000Objects) {
  OwnedContainer container;
  const int roots = qx_uf_countTLSContainerObjects(container.get());
  ASSERT_LT(roots, 990);
  const int room = QX_UF_SSL_MAX_STORE_OBJECTS - roots;
  const std::string filler = distinctCertificates(room + 5);
  ASSERT_EQ(pemCertificates(filler), room + 5);
  // The text is cut after `room` certificates: the store is then full.
  size_t cut = 0;
  for (int n = 0; n < room; ++n) cut = filler.find("-----END CERTIFICATE-----\n", cut) + 26;
  EXPECT_EQ(qxuf_test::trustMemory(container.get(), filler.substr(0, cut)), 1);
  EXPECT_EQ(qx_uf_countTLSContainerObjects(container.get()), QX_UF_SSL_MAX_STORE_OBJECTS);
  LogCapture log;
  EXPECT_EQ(qxuf_test::trustFile(container.get(), TestPki::get().caFile()), -1042);
  EXPECT_TRUE(log.has("We reach the maximum(1000) of cert store"));
  EXPECT_EQ(qx_uf_countTLSContainerObjects(container.get()), QX_UF_SSL_MAX_STORE_OBJECTS);

  // A text that crosses the limit adds what fits, then stops.
  const QX_UF_SSL_CERTIFICATE_PARAM builtIn = {nullptr, 0, QX_UF_SSL_CERTIFICATE_BUILTIN};
  ASSERT_EQ(qx_uf_setTLSContainerOption(container.get(), QXUF_SSL_CERTIFICATE, &builtIn, sizeof builtIn), 1);
  EXPECT_EQ(qxuf_test::trustMemory(container.get(), filler), -1042);
  EXPECT_EQ(qx_uf_countTLSContainerObjects(container.get()), QX_UF_SSL_MAX_STORE_OBJECTS);
}

}  // namespace
