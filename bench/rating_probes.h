// rating_probes.h - the key prefixes that a careful peer of the rating
// lookups probes, so that the rating-database and pattern-cache benchmarks
// measure their peers doing the same work.
#ifndef QXUF_BENCH_RATING_PROBES_H
#define QXUF_BENCH_RATING_PROBES_H

#include <string_view>
#include <vector>

// The probes of the two lookups as key prefixes: the hit probes the host and
// the key; the miss the host, the exact key, the file, the directory, two
// cascade levels and the four parent domains.
inline std::vector<std::string_view> probesOf(std::string_view key, bool hit) {
  const size_t hostEnd = key.find('/');
  std::vector<std::string_view> probes = {key.substr(0, hostEnd + 1)};
  if (hit) {
    probes.push_back(key);
    return probes;
  }
  const size_t query = key.find('?');
  probes.push_back(key);
  probes.push_back(key.substr(0, query));
  const size_t last = key.rfind('/', query);
  probes.push_back(key.substr(0, last + 1));
  const size_t second = key.find('/', key.find('/', hostEnd + 1) + 1);
  probes.push_back(key.substr(0, second + 1));
  probes.push_back(key.substr(0, key.find('/', hostEnd + 1) + 1));
  for (size_t dot = key.find('.'); dot < hostEnd; dot = key.find('.', dot + 1)) {
    probes.push_back(key.substr(dot + 1, hostEnd - dot));
  }
  return probes;
}

#endif
