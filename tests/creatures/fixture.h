// Hand-written combat stores for the creature tests, as the JSON text of "combat.json".
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "combat/fights.h"
#include "combat/store.h"

namespace cmtest {

// The character every fixture fight belongs to.
inline const char* const kChar = "Player-1302-0A1B2C3D";
inline const char* const kCharName = "Annika-Silvermoon";

struct fightText {
  std::string id;  // fight ID; made from kChar and start when empty
  double start = 1700000000.25;
  bool died = false;
  std::string zone;
  std::string actors;  // JSON array
  std::string rows;    // JSON array of event rows, or empty for none
};

inline std::string fightJSON(const fightText& f) {
  std::string start = std::to_string(f.start);
  while (!start.empty() && start.back() == '0') start.pop_back();
  if (!start.empty() && start.back() == '.') start.pop_back();
  std::string id = f.id;
  if (id.empty())
    id = std::string(kChar) + "-" + std::to_string(static_cast<long long>(f.start * 1000 + 0.5));
  std::string s =
      "{\"id\":\"" + id + "\",\"char\":\"" + kChar + "\",\"start\":" + start + ",\"end\":" + start;
  if (!f.zone.empty()) s += ",\"zone\":\"" + f.zone + "\"";
  s += ",\"done\":10,\"taken\":10,\"heal_in\":0,\"heal_out\":0,\"kills\":0";
  if (f.died) s += ",\"died\":true";
  s += ",\"actors\":" + f.actors + ",\"out\":[],\"in\":[],\"heals\":[]";
  if (!f.rows.empty()) s += ",\"ev\":" + f.rows;
  s += "}";
  return s;
}

inline std::string storeJSON(const std::vector<fightText>& fights) {
  std::string s = std::string("{\"format\":1,\"made\":0,\"chars\":{\"") + kChar + "\":\"" +
                  kCharName + "\"},\"fights\":[";
  for (size_t i = 0; i < fights.size(); ++i) {
    if (i) s += ",";
    s += fightJSON(fights[i]);
  }
  s += "]}";
  return s;
}

// The fights of a store text, read the way the program reads "combat.json".
inline std::vector<cm::Fight> readFights(const std::string& storeText) {
  cm::combatStore store;
  plat::Status s = cm::readStore(storeText, store);
  EXPECT_TRUE(s.ok()) << s.error();
  return std::move(store.Fights);
}

}  // namespace cmtest
