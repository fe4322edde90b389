#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "combat/decode.h"
#include "combat/scan.h"
#include "combat/split.h"
#include "logfixture.h"

namespace cm {
namespace {

constexpr scanKernel kKernels[] = {scanKernel::avx2, scanKernel::sse2, scanKernel::portable};

scanKernel kernelNamed(const std::string& name) {
  return name == "portable" ? scanKernel::portable
         : name == "sse2"   ? scanKernel::sse2
                            : scanKernel::avx2;
}

// CM_SCAN_KERNEL ("avx2", "sse2" or "portable") runs every test of this executable with
// that kernel; without it they run with the best the processor has. A kernel this build
// or processor lacks skips them all, saying so.
class kernelFromEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    const char* name = std::getenv("CM_SCAN_KERNEL");
    if (!name || !*name) return;
    const scanKernel k = kernelNamed(name);
    if (!useScanKernel(k)) GTEST_SKIP() << "no " << name << " scan kernel here";
    ASSERT_EQ(scanKernelInUse(), k);
    std::printf("scan kernel: %s\n", name);
  }
};
[[maybe_unused]] testing::Environment* const kEnvironment =
    testing::AddGlobalTestEnvironment(new kernelFromEnvironment);

// Restores the kernel in use when a test ends.
struct kernelKept {
  scanKernel was = scanKernelInUse();
  ~kernelKept() { useScanKernel(was); }
};

TEST(ScanKernels, EachThisBuildHasCanBeChosen) {
  kernelKept keep;
  EXPECT_TRUE(useScanKernel(scanKernel::portable));
  EXPECT_EQ(scanKernelInUse(), scanKernel::portable);
#if !defined(CM_PORTABLE) && (defined(__x86_64__) || defined(_M_X64))
  EXPECT_TRUE(useScanKernel(scanKernel::sse2));
  EXPECT_EQ(scanKernelInUse(), scanKernel::sse2);
#endif
  const scanKernel best = bestScanKernel();
  EXPECT_TRUE(useScanKernel(best));
  EXPECT_EQ(scanKernelInUse(), best);
  // One that cannot be chosen leaves the kernel in use alone.
  for (scanKernel k : kKernels) {
    ASSERT_TRUE(useScanKernel(scanKernel::portable));
    if (!useScanKernel(k)) {
      EXPECT_EQ(scanKernelInUse(), scanKernel::portable);
    }
  }
}

struct rng {
  uint64_t s = 0x9e3779b97f4a7c15ULL;
  uint64_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
};

// What the splitter and the first look at a line give for one text.
struct seen {
  bool split = false;
  std::vector<std::string> fields;
  bool lineFound = false;
  size_t recLen = 0, lineLen = 0;
  std::vector<std::string> lineFields;
  bool named = false;
  int head = 0;
  std::string stamp, name;
  bool operator==(const seen&) const = default;
};

seen lookAt(const std::string& text, splitBuf& buf) {
  seen s;
  // The record alone.
  s.split = splitFields(text, buf);
  if (s.split)
    for (size_t i = 0; i < buf.size(); ++i) s.fields.emplace_back(buf[i]);
  // The same bytes as the start of a buffer, with 64 readable bytes after them.
  const std::string buffer = text + std::string(64, '\n');
  s.lineFound = buf.indexLine(buffer.data(), text.size(), s.recLen, s.lineLen);
  if (s.lineFound && splitFields(std::string_view(buffer.data(), s.recLen), buf))
    for (size_t i = 0; i < buf.size(); ++i) s.lineFields.emplace_back(buf[i]);
  buf.forget();
  eventLine l;
  s.named = peek(text, l);
  if (s.named) s.stamp = std::string(l.stamp), s.name = std::string(l.name);
  if (text.size() >= 64) {
    eventLine h;
    s.head = peekHead(text.data(), h);
  }
  return s;
}

// Every kernel finds the same fields, line ends and event names as the portable one, for
// texts of every length up to several blocks made of the bytes the scans look for.
TEST(ScanKernels, AgreeWithThePortableKernel) {
  kernelKept keep;
  const char alphabet[] = ",,,\"\"  \r\nxa0";
  const std::string names[] = {"SPELL_DAMAGE", "SWING_MISSED", "UNIT_DIED", "SPELL_AURA_APPLIED"};
  rng r;
  splitBuf buf;
  for (int round = 0; round < 3000; ++round) {
    const size_t len = static_cast<size_t>(r.next() % 300);
    std::string text;
    if (round % 3 == 0) text = "9/15/2025 21:37:10.071  " + names[r.next() % 4] + ",";
    while (text.size() < len) text += alphabet[r.next() % (sizeof alphabet - 1)];
    ASSERT_TRUE(useScanKernel(scanKernel::portable));
    const seen want = lookAt(text, buf);
    for (scanKernel k : kKernels) {
      if (k == scanKernel::portable || !useScanKernel(k)) continue;
      EXPECT_EQ(lookAt(text, buf), want) << static_cast<int>(k) << " [" << text << "]";
    }
  }
}

// A whole line decodes alike with every kernel.
TEST(ScanKernels, DecodeAlike) {
  kernelKept keep;
  using namespace fx;
  const std::string lines[] = {
      dmg(1000, ME, NPC_A, 1234, 133, "Fire, \"big\" ball", true, ME, 50, 100),
      swing(2000, NPC_A, ME, 77), heal(3000, ME, ME, 500, 20), miss(4000, NPC_A, ME),
      "9/15/2025 21:37:10.071  SPELL_AURA_APPLIED,Creature-0-1-2-3-4242-00A,\"Ogre\",0xa48,0x0,"
      "Player-1-0001,\"Ann \"\"the\"\" Bold\",0x511,0x0,12345,\"Rend\",0x1,DEBUFF\n"};
  for (const std::string& line : lines) {
    ASSERT_TRUE(useScanKernel(scanKernel::portable));
    const decoded want = decode(line);
    ASSERT_TRUE(want.ok) << line;
    const std::string wantSpell(want.ev.spell), wantDst(want.ev.dstName);
    for (scanKernel k : kKernels) {
      if (!useScanKernel(k)) continue;
      const decoded got = decode(line);
      SCOPED_TRACE(static_cast<int>(k));
      EXPECT_TRUE(got.ok);
      EXPECT_EQ(got.ev.kind, want.ev.kind);
      EXPECT_EQ(got.ev.spell, wantSpell);
      EXPECT_EQ(got.ev.dstName, wantDst);
      EXPECT_EQ(got.ev.amount, want.ev.amount);
      EXPECT_EQ(got.ev.maxhp, want.ev.maxhp);
      EXPECT_EQ(got.ev.extra, want.ev.extra);
    }
  }
}

}  // namespace
}  // namespace cm
