// The public-suffix walk on real data: Debian's public suffix list (both its
// ICANN and its private section) loaded into a new-domain store as normal,
// wildcard and exception rule records, checked against libpsl with the same
// file loaded through psl_load_file. Non-ASCII rules are stored in their
// punycode form (Python's codec), since normalized hosts are punycode.
//
// Where the store's walk means to differ from the list's own algorithm, the
// test names the difference and checks it on both sides:
// - no implicit "*" rule: a host under no rule has no public suffix;
// - the public suffix of an exception rule is the rule's own text;
// - a host equal to an exception rule's text is not new (libpsl finds it a
//   registrable domain).
// libpsl agrees that the text of a wildcard rule is a public suffix itself.
//
// Hosts reach the walk through the host normalizer: rules with letters
// outside ASCII, written in upper or mixed case, must be normalized into the
// rule's own punycode labels, so that the walk finds the list's rule.
#include <gtest/gtest.h>
#include <libpsl.h>

#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "marzeldb/newdomain_db.h"
#include "qxufurl/qxuf_host.h"
#include "qxufurl/qxuf_url_options.h"
#include "support/marzel_store_fixture.h"
#include "support/test_util.h"

namespace {

using qxuf_test::MarzelStoreFixture;

constexpr char kListPath[] = "/usr/share/publicsuffix/public_suffix_list.dat";

// Prints each rule of the list as "<kind> <ascii text>": N normal, W
// wildcard (the text under "*."), E exception (the text behind "!").
constexpr char kRuleScript[] = R"(
def ascii(label):
    try:
        label.encode('ascii')
        return label
    except UnicodeEncodeError:
        return 'xn--' + label.encode('punycode').decode('ascii')
for line in open(sys.argv[1], encoding='utf-8'):
    line = line.strip()
    if not line or line.startswith('//'):
        continue
    rule = line.split()[0]
    kind = 'N'
    if rule.startswith('!'):
        kind, rule = 'E', rule[1:]
    elif rule.startswith('*.'):
        kind, rule = 'W', rule[2:]
    if '*' in rule:
        continue
    print(kind, '.'.join(ascii(label) for label in rule.split('.')))
)";

struct Rules {
  std::vector<std::string> normal, wildcard, exception;
  std::map<std::string, uint32_t> flags;  // record text -> f
};

Rules loadRules() {
  Rules rules;
  std::istringstream lines(qxuf_test::runPython(kRuleScript, kListPath));
  std::string kind, text;
  while (lines >> kind >> text) {
    if (kind == "N") rules.normal.push_back(text);
    if (kind == "W") rules.wildcard.push_back(text);
    if (kind == "E") rules.exception.push_back(text);
  }
  for (const auto& t : rules.normal) rules.flags[t] = NEWDOMAIN_FLAG_SUFFIX_RULE | NEWDOMAIN_FLAG_NORMAL;
  // A wildcard's text is a suffix itself, so its record stands for a normal
  // rule of the same text too.
  for (const auto& t : rules.wildcard) rules.flags[t] = NEWDOMAIN_FLAG_SUFFIX_RULE | NEWDOMAIN_FLAG_WILDCARD;
  for (const auto& t : rules.exception) rules.flags[t] = NEWDOMAIN_FLAG_SUFFIX_RULE | NEWDOMAIN_FLAG_EXCEPTION;
  return rules;
}

// Fills `store` with a record per rule.
void fillStore(const Rules& rules, MarzelStoreFixture* store) {
  MarzelStoreFixture::Records records;
  for (const auto& [rule, f] : rules.flags) records[rule] = "{\"f\":" + std::to_string(f) + "}";
  store->fill(records);
}

std::string lastLabel(const std::string& host) {
  size_t dot = host.rfind('.');
  return dot == std::string::npos ? host : host.substr(dot + 1);
}

std::optional<std::string> text(const char* begin, uint32_t length) {
  if (begin == nullptr || length == 0) return std::nullopt;
  return std::string(begin, length);
}

std::optional<std::string> text(const char* pslResult) {
  if (pslResult == nullptr) return std::nullopt;
  return std::string(pslResult);
}

// Hosts under a sample of the rules, all wildcard and exception rules, and
// hosts under no rule.
std::vector<std::string> hostsOf(const Rules& rules) {
  std::vector<std::string> hosts;
  for (size_t i = 0; i < rules.normal.size(); i += 37) {
    for (const char* prefix : {"", "a.", "b.a."}) hosts.push_back(prefix + rules.normal[i]);
  }
  for (const auto& rule : rules.normal) {
    if (rule.find("xn--") != std::string::npos) hosts.push_back("v.x." + rule);
  }
  for (const auto& rule : rules.wildcard) {
    for (const char* prefix : {"", "x.", "y.x.", "z.y.x."}) hosts.push_back(prefix + rule);
  }
  for (const auto& rule : rules.exception) {
    for (const char* prefix : {"", "c.", "d.c."}) hosts.push_back(prefix + rule);
  }
  for (const char* host : {"example.notarule", "a.b.zzqqnotatld", "single-label-none"}) hosts.push_back(host);
  return hosts;
}

TEST(NewDomainPublicSuffixList, WalkAgreesWithLibpsl) {
  const Rules rules = loadRules();
  ASSERT_GT(rules.normal.size(), 5000u);
  ASSERT_GT(rules.wildcard.size(), 50u);
  ASSERT_GT(rules.exception.size(), 4u);
  MarzelStoreFixture store;
  fillStore(rules, &store);
  psl_ctx_t* psl = psl_load_file(kListPath);
  ASSERT_NE(psl, nullptr);

  size_t agreed = 0, noStarRule = 0, exceptionSuffix = 0, exceptionHost = 0;
  const std::vector<std::string> hosts = hostsOf(rules);
  for (const std::string& host : hosts) {
    SCOPED_TRACE(host);
    PublicSuffixInfo info;
    const int32_t result =
        GetDomainByPublicSuffix(store.handle(), host.data(), static_cast<uint32_t>(host.size()), &info);
    const std::optional<std::string> pslSuffix = text(psl_unregistrable_domain(psl, host.c_str()));
    const std::optional<std::string> pslRegistrable = text(psl_registrable_domain(psl, host.c_str()));
    if (result == MARZELDB_NOT_FOUND) {
      // No implicit "*" rule: libpsl takes the last label as the suffix.
      EXPECT_EQ(rules.flags.count(lastLabel(host)), 0u);
      EXPECT_EQ(pslSuffix, lastLabel(host));
      ++noStarRule;
      continue;
    }
    ASSERT_EQ(result, 0);
    const std::optional<std::string> suffix = text(info.publicSuffix, info.publicSuffixLength);
    const std::optional<std::string> registrable = text(info.registrableDomain, info.registrableDomainLength);
    if (info.ruleFlags & NEWDOMAIN_FLAG_EXCEPTION) {
      // The exception rule's own text is suffix and registrable domain;
      // libpsl's suffix is the text less its first label.
      EXPECT_EQ(registrable, pslRegistrable);
      EXPECT_EQ(suffix, registrable);
      ASSERT_TRUE(suffix.has_value());
      EXPECT_EQ(pslSuffix, suffix->substr(suffix->find('.') + 1));
      ++exceptionSuffix;
      if (host == *suffix) {
        // A host equal to an exception text is not new, though libpsl finds
        // it a registrable domain (and no public suffix).
        EXPECT_EQ(NewDomainDB_IsNewDomain(store.handle(), host.data(), static_cast<uint32_t>(host.size())), -2);
        EXPECT_EQ(psl_is_public_suffix(psl, host.c_str()), 0);
        ++exceptionHost;
      }
      continue;
    }
    EXPECT_EQ(registrable, pslRegistrable);
    if (registrable.has_value()) {
      EXPECT_EQ(suffix, pslSuffix);
    }
    ++agreed;
  }
  psl_free(psl);
  EXPECT_GE(agreed, 500u);
  EXPECT_EQ(noStarRule, 3u);
  EXPECT_EQ(exceptionSuffix, 3 * rules.exception.size());
  EXPECT_EQ(exceptionHost, rules.exception.size());
}

// Prints "<host>\t<key>" for hosts under the list's rules that hold letters
// outside ASCII with an upper case: the rule in upper case and in random
// mixed case, alone and under one or two labels of their own. The key is
// Python's: str.lower() and IDNA's ToASCII of each label, which must give the
// rule's own punycode labels.
constexpr char kUpperCaseHostScript[] = R"(
import encodings.idna, random
rng = random.Random(34)
def upper(c):
    u = c.upper()
    return u if len(u) == 1 and u.lower() == c else c
def cased(c):
    return c >= '\x80' and upper(c) != c
def key(host):
    return '.'.join(encodings.idna.ToASCII(label.lower()).decode('ascii') for label in host.split('.'))
count = 0
for line in open(sys.argv[1], encoding='utf-8'):
    rule = line.strip().split(' ')[0]
    if not rule or rule.startswith('//') or '*' in rule or '!' in rule or not any(cased(c) for c in rule):
        continue
    mixed = lambda: ''.join(upper(c) if rng.random() < 0.5 else c for c in rule)
    own = key(rule)
    for host in (''.join(upper(c) for c in rule), 'Ab.' + mixed(), 'c.D.' + mixed(), mixed()):
        assert key(host).endswith(own), host
        print(host + '\t' + key(host))
        count += 1
assert count > 800, count
)";

TEST(NewDomainPublicSuffixList, UpperCaseHostsNormalizeToTheRulesOfTheList) {
  const Rules rules = loadRules();
  MarzelStoreFixture store;
  fillStore(rules, &store);
  psl_ctx_t* psl = psl_load_file(kListPath);
  ASSERT_NE(psl, nullptr);
  std::istringstream lines(qxuf_test::runPython(kUpperCaseHostScript, kListPath));
  size_t hosts = 0, registrable = 0;
  for (std::string line; std::getline(lines, line);) {
    const size_t tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos) << line;
    const std::string input = line.substr(0, tab), key = line.substr(tab + 1);
    SCOPED_TRACE(input);
    char host[QXUF_HOST_MAX_LENGTH + 1];
    uint64_t consumed = 0, length = 0;
    ASSERT_EQ(normalizeHost(input.data(), input.size(), host, sizeof host, QXUF_URL_OPT_PUNYCODE,
                            qxuf_rawHostMask(QXUF_URL_OPT_PUNYCODE), &consumed, &length),
              0);
    EXPECT_EQ(std::string(host, length), key);
    PublicSuffixInfo info;
    const int32_t walk = GetDomainByPublicSuffix(store.handle(), host, static_cast<uint32_t>(length), &info);
    EXPECT_EQ(walk, 0);
    if (walk != 0) continue;
    const std::optional<std::string> pslRegistrable = text(psl_registrable_domain(psl, key.c_str()));
    EXPECT_EQ(text(info.registrableDomain, info.registrableDomainLength), pslRegistrable);
    ++hosts;
    registrable += pslRegistrable.has_value();
  }
  psl_free(psl);
  EXPECT_GT(hosts, 800u);
  EXPECT_GT(registrable, 400u);
}

}  // namespace
