// The local sites started for these tests (tools/site/sites.sh): their ports, the test
// CA, and the control requests that script their next replies and tell what they got.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

#include "platform/fs.h"
#include "platform/http.h"
#include "platform/text.h"
#include "program.h"

namespace sites {

using cmtest::hostPath;

inline const std::map<std::string, std::string>& info() {
  static const std::map<std::string, std::string> values = [] {
    std::map<std::string, std::string> m;
    const char* file = std::getenv("CM_SITES_INFO");
    if (!file) return m;
    auto text = plat::fs::readFile(hostPath(file));
    if (!text) return m;
    size_t at = 0;
    while (at < text->size()) {
      size_t nl = text->find('\n', at);
      if (nl == std::string::npos) nl = text->size();
      std::string line = text->substr(at, nl - at);
      size_t eq = line.find('=');
      if (eq != std::string::npos) m[line.substr(0, eq)] = line.substr(eq + 1);
      at = nl + 1;
    }
    return m;
  }();
  return values;
}

// The site's value, failing the test when the fixture did not run.
inline std::string value(const std::string& key) {
  auto it = info().find(key);
  if (it == info().end()) {
    ADD_FAILURE() << "no '" << key << "' from the sites fixture (run through ctest, which "
                  << "starts tools/site/sites.sh and sets CM_SITES_INFO)";
    return "";
  }
  return it->second;
}

inline std::string caFile() { return hostPath(value("ca")); }

// Base address of a site: "plain" and "other" speak http, the rest https.
inline std::string base(const std::string& name) {
  bool tls = name != "plain" && name != "other" && name != "closed";
  return plat::format("%s://127.0.0.1:%s", tls ? "https" : "http", value(name).c_str());
}

// A control request to a site; the reply body (small JSON).
inline std::string control(const std::string& name, const std::string& path,
                           const std::string& json) {
  plat::http::Request r;
  r.method = "POST";
  r.url = base(name) + path;
  r.headers = {{"Content-Type", "application/json"}};
  r.body = json;
  r.timeoutMs = 10000;
  r.caFile = caFile();
  auto reply = plat::http::request(r);
  EXPECT_TRUE(reply.ok()) << path << ": " << (reply.ok() ? "" : reply.error());
  if (!reply) return "";
  EXPECT_EQ(reply->status, 200) << reply->body;
  return reply->body;
}

// Forgets earlier requests and queues the given replies (a JSON list).
inline void script(const std::string& name, const std::string& replies = "[]") {
  control(name, "/_control", "{\"reset\":true,\"replies\":" + replies + "}");
}

// The site's record of what it has received since the last script().
inline std::string stats(const std::string& name) { return control(name, "/_stats", "{}"); }

// A whole-number member of the stats, -1 when missing.
inline long long statNumber(const std::string& json, const std::string& key) {
  std::string k = "\"" + key + "\":";
  size_t at = json.find(k);
  if (at == std::string::npos) return -1;
  return std::atoll(json.c_str() + at + k.size());
}

}  // namespace sites
