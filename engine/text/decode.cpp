// Text decoding and line splitting; see decode.h for the rules.
//
// GB18030 and Big5 are decoded by table lookup. The tables are compiled in
// (generated from iconv by scripts/gen_cjk_tables.sh), so every platform
// decodes alike, exactly as the system iconv of Linux does, about twice as
// fast as iconv itself and with no converter held per thread.
#include "text/decode.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "quillora/error.h"
#include "quillora/paths.h"
#include "quillora/utf8.h"

namespace quillora {

namespace {

// The common characters, ascending. Scoring counts how many of a candidate's
// code points are among them: a wrong decoding of Chinese bytes yields mostly
// rare characters, symbols and private-use code points.
constexpr char kCommonChars[] =
    "一丁万三上下不与且世丙业东丝两严並个中临丸丹为主丽举乂乃么义之乎乐乘九也习书买了"
    "争事二于亏云五亡交亦亩京亭亲人什仁今从仕他仙代令以仪们仰任伊伏伐优会传伤伦伯似但"
    "位住佐体何余作佞你佳使來侈侍侠侯俊俗俠信修俯俶個們倾假做傅催傳僚儒儿元兄充先光克"
    "党入全八公兰关兴兵其具典兹养兽内冈冊再写军农冠冥冬凉凊凋凌几凤出刀分切刑列则初利"
    "别到制刺刻前剑力劝功务动助劭劳勉勒務勿化北匡匪医十千升华卑卖南即卷卿历厌厥去县及"
    "友发叔取受叛口古句只叫可史右叶号吃各合吉吊同名后吏向吕吗君听启吹周命和咏咸哉哪唐"
    "唱商問啸善嗣嘉器囊四回因园困国图圆國土圣在地场坐坚坟垂垢垣城基堂塞墙增墨壁士声处"
    "夏夕外夙多夜大天夫头夷奄奉奏女奸她好如妇妍妙妾始姑委姜姿威嫡子孔字存孝孟孤学孰學"
    "宁宅宇守安宋宗官宙定宜宝实宠审客宣宦宫宰宴家容宾宿寂密富寐寒寓寔察寡寥實寫寸对寻"
    "封射将尊對小少尝尹尺尽居属履山岁岂岩岫岱岳嵇川州工左巧巨己已巾市布师帐帛帝带席帷"
    "常平年并幸广庄庆床序店庙府度庭庶康庸廉廊建开弁异弊弓引弗弟张弦弱張归当形彩彼往很"
    "徊律後得徘御循微德心必志忘忠念怀思性总恃恐恬恭息恶恻悚悦悬悲情惊惟惠惧想惶意愚愛"
    "感愿慈慎慕戎成我或战戚户房所扇手才执扶承技把投抗抽招拜拱持指振捕据接推摄摇摩操收"
    "攸改政故效敕敢散敦敬數文斡斩斯新方施旁旗无既日旦旧时旷昃昆明易星映春是昼時晋晖晚"
    "晦景暑曆曜曦曰曲更書最會月有服朗朝木本机李村杜束条来杯東杳杷松极枇林果枝柏染柰树"
    "根桌桐桓桥梅條梧棉棠椅植椒楚楹楼槐樂樣横權次欢欣欲歌止正此步武歲死殆殊殖段殷殿毁"
    "毂母每比毛民气水永求汉池汤沉沙沛没河油治法泰泾洁洛洞洪流济浮浴海淑淡深清渊渠温渭"
    "游溪滑满漆漕漠漢潜澄火灭灵炜為烛烦热烹焉無然煌照熟爱爵父牒牛牧物特犊犹狄独猷玄率"
    "玉王玑玩环现珍珠理琴瑟璇璧瓜瓦瓷甘甚生用田由甲电男画畏當疏疑疲疾病登發白百的皆皇"
    "皋盈益盐盖盗盘盛盟目直相盾省看真眠眺睦瞻矜矢知矩矫短石砚碑碣碧磨磬磻礼祀祗祜神祭"
    "祸禄禅福禮禹离禽秉秋种秦积称移税種稷稻稼稽稿穑空窗立竞竟章竭端竹笃笋笑笔笙第笺等"
    "答策筵简算箱箴篇籍粮精糖糟糠素索紫累給線編縣縻约纨纳纷纸纺组终经结给绛绥绩续绮维"
    "绵缘缨罔罗罪羊羌美羔群義羽翔翠翦翳老者而耳耻耽聆职聚聲職聽肆肠肥育背能腾膳臣自致"
    "與舉舍舞船良色艺节芥花苑若英茂茶草荒荣药荷莫获莽菊菜营萬落著葱蒙蒜蒸蓝蔬薄薪藏藝"
    "虎虑處虚虞虢虫蚤蜜行術衡衣表被裡裳西要覆見親见观规觞解言記註詔詞詩話誉語說誰請論"
    "謝譯議讀讥让训论设诗诚诛该详诫语诮说诸读谁调谈谓谢谦谨谷豆象豫貌貨賦贞贡财贤贱贵"
    "贻贼资赏赖赞赤赵起超足跃跋路践身躬輶车转轲轻载辇辞辨辰辱边达过运近这进远连迩迹退"
    "适逍逐途通造逸逼運過遐道遣遥遵選還邈邊邑邙那郁郡部都酒酱酷醋释釋里重野量金鉴銘錄"
    "钓钟钧钱铁铅铜铭银锡长開間關门问闰闲间闻阙阜阮防阳阴阶阿陈陋陛陟陪陶随隐隱隶隻难"
    "雁雅集雨雪霄霜露霸青静非靡面鞠韩音頁頭題顾顿领颇颠颡颦风飘飞食餐饥饫饭饱首馨馬马"
    "驰驱驴驹驾骇骡骧骸高魄魏鱼鳞鸟鸡鸣鹍麦麻黄黍黎黑默黜點鼓龍龙龜";

static_assert(sizeof kCommonChars - 1 == 1231 * 3, "1,231 characters of three bytes each");

constexpr char32_t kCommonFirst = 0x4E00;
constexpr char32_t kCommonLast = 0x9FFF;
constexpr size_t kCommonWords = (kCommonLast - kCommonFirst + 1 + 63) / 64;

// One bit per code point of U+4E00..U+9FFF, set for the common characters.
constexpr std::array<uint64_t, kCommonWords> build_common_bits() {
  std::array<uint64_t, kCommonWords> bits{};
  std::string_view s(kCommonChars, sizeof kCommonChars - 1);
  for (size_t i = 0; i < s.size();) {
    // Every character of the set is a three-byte sequence.
    char32_t cp = ((static_cast<unsigned char>(s[i]) & 0x0Fu) << 12) |
                  ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 6) |
                  (static_cast<unsigned char>(s[i + 2]) & 0x3Fu);
    i += 3;
    char32_t k = cp - kCommonFirst;
    bits[k / 64] |= uint64_t{1} << (k % 64);
  }
  return bits;
}

constexpr std::array<uint64_t, kCommonWords> kCommonBits = build_common_bits();

// Only the first code points of a candidate decoding are scored: enough to
// tell the encodings apart, and cheap on large books.
constexpr size_t kScoreWindow = 30000;
constexpr double kMinScore = 0.02;

double common_ratio_prefix(std::string_view text, size_t limit) {
  size_t total = 0;
  size_t common = 0;
  for (size_t i = 0; i < text.size() && total < limit; ++total) {
    common += is_common_char(utf8::next(text, i));
  }
  return total == 0 ? 0.0 : static_cast<double>(common) / static_cast<double>(total);
}

// ---------------------------------------------------------------------------
// Output: decoders write through a raw pointer into a small buffer that is
// appended to the result whenever it is nearly full.

constexpr size_t kOutBuf = 32 * 1024;
constexpr size_t kOutSlack = 16;  // room for the longest write of one step

inline char* put(char* o, char32_t cp) {
  if (cp < 0x80) {
    *o++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *o++ = static_cast<char>(0xC0 | (cp >> 6));
    *o++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *o++ = static_cast<char>(0xE0 | (cp >> 12));
    *o++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *o++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *o++ = static_cast<char>(0xF0 | (cp >> 18));
    *o++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *o++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *o++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return o;
}

class Writer {
 public:
  explicit Writer(size_t expected) { out_.reserve(expected); }
  char* begin() { return buf_; }
  // Call once per step; returns where to go on writing.
  char* room(char* o) {
    if (o > buf_ + kOutBuf - kOutSlack) [[unlikely]] {
      out_.append(buf_, static_cast<size_t>(o - buf_));
      return buf_;
    }
    return o;
  }
  std::string finish(char* o) {
    out_.append(buf_, static_cast<size_t>(o - buf_));
    return std::move(out_);
  }

 private:
  std::string out_;
  char buf_[kOutBuf];
};

// Chinese text grows from two bytes to three per character.
size_t expected_size(size_t n) { return n + n / 2 + 16; }

// ---------------------------------------------------------------------------
// UTF-8 and UTF-16 after a byte-order mark: malformed input is replaced, not
// rejected.

// What utf8_step gives for a maximal subpart of an ill-formed sequence.
constexpr char32_t kMalformed = 0xFFFFFFFF;

// One code point of UTF-8 from s[i], a byte of 80..FF: the code point of a
// well-formed sequence, or kMalformed for the maximal subpart of an
// ill-formed one. i moves past what was read.
inline char32_t utf8_step(const unsigned char* s, size_t n, size_t& i) {
  unsigned b = s[i];
  int need = utf8::continuation_count(b);
  if (need < 0) {
    ++i;
    return kMalformed;
  }
  unsigned lo, hi;
  utf8::second_byte_range(b, lo, hi);
  char32_t cp = b & (0x3F >> need);
  size_t j = i + 1;
  int got = 0;
  while (got < need && j < n && s[j] >= lo && s[j] <= hi) {
    cp = (cp << 6) | (s[j] & 0x3F);
    ++j;
    ++got;
    lo = 0x80;
    hi = 0xBF;
  }
  i = j;
  return got == need ? cp : kMalformed;
}

// Each maximal subpart of an ill-formed sequence becomes one U+FFFD, counted
// in replaced.
std::string decode_utf8_replacing(std::string_view in, size_t& replaced) {
  Writer w(in.size() + 16);
  char* o = w.begin();
  const auto* s = reinterpret_cast<const unsigned char*>(in.data());
  const size_t n = in.size();
  size_t i = 0;
  while (i < n) {
    o = w.room(o);
    unsigned b = s[i];
    if (b < 0x80) {
      *o++ = static_cast<char>(b);
      ++i;
      continue;
    }
    char32_t cp = utf8_step(s, n, i);
    if (cp == kMalformed) {
      cp = 0xFFFD;
      ++replaced;
    }
    o = put(o, cp);
  }
  return w.finish(o);
}

// A file without a byte-order mark that is UTF-8 but for a few damaged
// bytes (a book cut short, a line spoilt by a bad copy) is read as UTF-8
// with U+FFFD in their place, rather than handed to the GB18030 and Big5
// contest that would turn the whole book into other characters. It must
// hold at least kWellFormedPerMalformed well-formed multi-byte sequences for
// each malformed one. Real GB18030 and Big5 books lie far from that: most of
// their two-byte codes are malformed as UTF-8 (at least 78 in 100 in each of
// the 707 such books of the import benchmark), and the odd code that happens
// to be a well-formed sequence cannot make up for that.
constexpr size_t kWellFormedPerMalformed = 100;

bool near_utf8(std::string_view in) {
  const auto* s = reinterpret_cast<const unsigned char*>(in.data());
  const size_t n = in.size();
  size_t good = 0;
  size_t bad = 0;
  size_t i = 0;
  while (i < n) {
    if (s[i] < 0x80) {
      ++i;
      continue;
    }
    if (utf8_step(s, n, i) != kMalformed) {
      ++good;
    } else if (++bad * kWellFormedPerMalformed > good + (n - i) / 2) {
      return false;  // the rest cannot hold enough sequences to make up for it
    }
  }
  return bad * kWellFormedPerMalformed <= good;
}

// Malformed units become U+FFFD, counted in replaced.
template <bool BigEndian>
std::string decode_utf16_replacing(std::string_view in, size_t& replaced) {
  Writer w(expected_size(in.size()));
  char* o = w.begin();
  const auto* s = reinterpret_cast<const unsigned char*>(in.data());
  const size_t units = in.size() / 2;
  auto unit = [s](size_t k) -> char32_t {
    return BigEndian ? (char32_t{s[2 * k]} << 8) | s[2 * k + 1]
                     : (char32_t{s[2 * k + 1]} << 8) | s[2 * k];
  };
  for (size_t k = 0; k < units; ++k) {
    o = w.room(o);
    char32_t u = unit(k);
    if (u < 0xD800 || u > 0xDFFF) {
      o = put(o, u);
    } else if (u <= 0xDBFF && k + 1 < units && unit(k + 1) >= 0xDC00 && unit(k + 1) <= 0xDFFF) {
      o = put(o, 0x10000 + ((u - 0xD800) << 10) + (unit(k + 1) - 0xDC00));
      ++k;
    } else {
      o = put(o, 0xFFFD);  // a surrogate without its partner
      ++replaced;
    }
  }
  if (in.size() % 2) {
    o = put(w.room(o), 0xFFFD);  // a final half unit
    ++replaced;
  }
  return w.finish(o);
}

// ---------------------------------------------------------------------------
// Tables compiled in from engine/cjk_tables.inc, which
// scripts/gen_cjk_tables.sh takes from iconv code by code; they are expanded
// from their run lists into flat arrays on first use.

#include "text/cjk_tables.inc"

// Expands a run list (see cjk_tables.inc) into size code points.
template <size_t N>
std::vector<char32_t> expand_runs(const uint32_t (&runs)[N], size_t size) {
  std::vector<char32_t> table;
  table.reserve(size);
  for (uint32_t run : runs) {
    const char32_t first = run & 0x1FFFFF;
    const uint32_t n = (run >> 21) + 1;
    for (uint32_t k = 0; k < n; ++k) table.push_back(first == 0 ? 0 : first + k);
  }
  return table;
}

// GB18030 byte structure: one byte 00..7F; two bytes 81..FE then 40..7E or
// 80..FE; four bytes 81..FE, 30..39, 81..FE, 30..39. Four-byte codes are
// numbered linearly; those led by 81..84 cover the BMP (looked up in a
// table), those from 90 30 81 30 on map linearly onto U+10000..U+10FFFF.
constexpr size_t kGbTrails = 0xFE - 0x40 + 1;
constexpr size_t kGbFourBmp = 4 * 10 * 126 * 10;
constexpr uint32_t kGbSupplementaryBase = (0x90 - 0x81) * 10 * 126 * 10;
static_assert(kGbTwoSize == 126 * kGbTrails && kGbFourBmpSize == kGbFourBmp &&
              kGbSingleSize == 128);

struct GbTables {
  std::vector<char32_t> single;  // [b-80] for bytes 80..FF standing alone
  std::vector<char32_t> two;     // [(b1-81)*191 + b2-40]
  std::vector<char32_t> four;    // linear index < kGbFourBmp
};

const GbTables& gb_tables() {
  static const GbTables tables{expand_runs(kGbSingleRuns, kGbSingleSize),
                               expand_runs(kGbTwoRuns, kGbTwoSize),
                               expand_runs(kGbFourBmpRuns, kGbFourBmpSize)};
  return tables;
}

// Plain Big5: the codes of the Unicode consortium's BIG5.TXT, that is lead
// and trail in A140..A3BF, A440..C67E and C940..F9D5 with trail bytes 40..7E
// or A1..FE. Vendor extensions (ETEN, the euro sign, user-defined areas) are
// deliberately left out: a file that needs them is not plain Big5.
static_assert(kBig5Size == 0x8000);

// [(b1-80)*256 + b2], 0 when undefined.
const std::vector<char32_t>& big5_table() {
  static const std::vector<char32_t> table = expand_runs(kBig5Runs, kBig5Size);
  return table;
}

// ---------------------------------------------------------------------------
// The table-driven decoders. Each scan calls emit for every code point and
// stops with false at the first undefined sequence (the lenient GB18030 scan
// emits U+FFFD instead and never stops). The contest scans without output to
// score the candidates, then decodes only the one it keeps.

template <bool Lenient, class Emit>
bool scan_gb(const GbTables& t, std::string_view in, Emit&& emit, size_t* replaced = nullptr) {
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  const auto* const end = p + in.size();
  while (p < end) {
    unsigned b = *p;
    if (b < 0x80) {
      emit(b);
      ++p;
      continue;
    }
    char32_t cp = 0;
    size_t len = 1;
    if (b >= 0x81 && b <= 0xFE && end - p >= 2) {
      unsigned b2 = p[1];
      if (b2 >= 0x40 && b2 <= 0xFE) {
        cp = t.two[(b - 0x81) * kGbTrails + (b2 - 0x40)];
        len = 2;
      } else if (b2 >= 0x30 && b2 <= 0x39 && end - p >= 4) {
        unsigned b3 = p[2];
        unsigned b4 = p[3];
        if (b3 >= 0x81 && b3 <= 0xFE && b4 >= 0x30 && b4 <= 0x39) {
          uint32_t idx = (((b - 0x81) * 10 + (b2 - 0x30)) * 126 + (b3 - 0x81)) * 10 + (b4 - 0x30);
          if (idx < kGbFourBmp) {
            cp = t.four[idx];
          } else if (idx >= kGbSupplementaryBase && idx - kGbSupplementaryBase <= 0xFFFFF) {
            cp = 0x10000 + (idx - kGbSupplementaryBase);
          }
          len = 4;
        }
      }
    } else {
      cp = t.single[b - 0x80];
    }
    if (cp == 0) {
      if constexpr (!Lenient) {
        return false;
      } else {
        cp = 0xFFFD;
        len = 1;
        ++*replaced;
      }
    }
    emit(cp);
    p += len;
  }
  return true;
}

template <class Emit>
bool scan_big5(const std::vector<char32_t>& t, std::string_view in, Emit&& emit) {
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  const auto* const end = p + in.size();
  while (p < end) {
    unsigned b = *p;
    if (b < 0x80) {
      emit(b);
      ++p;
      continue;
    }
    if (end - p < 2) return false;
    char32_t cp = t[((b - 0x80) << 8) | p[1]];
    if (cp == 0) return false;
    emit(cp);
    p += 2;
  }
  return true;
}

// Runs a scan that writes UTF-8; nullopt when the scan fails.
template <class Scan>
std::optional<std::string> decode_with(size_t input_size, Scan&& scan) {
  Writer w(expected_size(input_size));
  char* o = w.begin();
  bool ok = scan([&](char32_t cp) {
    o = w.room(o);
    o = put(o, cp);
  });
  if (!ok) return std::nullopt;
  return w.finish(o);
}

// Runs a scan for its verdict and the share of common characters among the
// first code points; nullopt when the scan fails.
template <class Scan>
std::optional<double> score_with(Scan&& scan) {
  size_t seen = 0;
  size_t common = 0;
  bool ok = scan([&](char32_t cp) {
    if (seen < kScoreWindow) {
      ++seen;
      common += is_common_char(cp);
    }
  });
  if (!ok) return std::nullopt;
  return seen == 0 ? 0.0 : static_cast<double>(common) / static_cast<double>(seen);
}

std::optional<std::string> decode_gb_strict(std::string_view in) {
  const GbTables& t = gb_tables();
  return decode_with(in.size(), [&](auto&& emit) { return scan_gb<false>(t, in, emit); });
}

std::optional<double> score_gb(std::string_view in) {
  const GbTables& t = gb_tables();
  return score_with([&](auto&& emit) { return scan_gb<false>(t, in, emit); });
}

std::optional<std::string> decode_big5_strict(std::string_view in) {
  const std::vector<char32_t>& t = big5_table();
  return decode_with(in.size(), [&](auto&& emit) { return scan_big5(t, in, emit); });
}

std::optional<double> score_big5(std::string_view in) {
  const std::vector<char32_t>& t = big5_table();
  return score_with([&](auto&& emit) { return scan_big5(t, in, emit); });
}

// Which candidate the contest keeps, from the scores of those that decoded.
enum class Choice { kGb18030, kBig5, kLenient };

Choice choose(std::optional<double> gb18030, std::optional<double> big5) {
  const std::optional<double> scores[] = {gb18030, big5};
  const Choice names[] = {Choice::kGb18030, Choice::kBig5};
  std::optional<Choice> fallback;  // the first that decoded
  std::optional<Choice> best;
  double best_score = -1.0;
  for (int i = 0; i < 2; ++i) {
    if (!scores[i]) continue;
    if (!fallback) fallback = names[i];
    if (*scores[i] > best_score) {  // strict: the earlier candidate keeps a tie
      best_score = *scores[i];
      best = names[i];
    }
  }
  if (best && best_score > kMinScore) return *best;
  if (fallback) return *fallback;
  return Choice::kLenient;
}

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

std::string system_message(int err) { return std::generic_category().message(err); }

[[noreturn]] void throw_read_error(const std::string& path, int err) {
  throw Error("无法读取文件 " + path + ": " + system_message(err));
}

}  // namespace

const std::string_view COMMON_CHARS(kCommonChars, sizeof kCommonChars - 1);

bool is_common_char(char32_t cp) {
  if (cp < kCommonFirst || cp > kCommonLast) return false;
  char32_t k = cp - kCommonFirst;
  return (kCommonBits[k / 64] >> (k % 64)) & 1;
}

double _common_ratio(std::string_view utf8) {
  return common_ratio_prefix(utf8, static_cast<size_t>(-1));
}

std::optional<std::string> _decode_gb18030(std::string_view bytes) {
  return decode_gb_strict(bytes);
}

std::optional<std::string> _decode_big5(std::string_view bytes) {
  return decode_big5_strict(bytes);
}

DecodedText _decode_gb18030_lenient(std::string_view bytes) {
  const GbTables& t = gb_tables();
  size_t replaced = 0;
  std::string text =
      *decode_with(bytes.size(), [&](auto&& emit) { return scan_gb<true>(t, bytes, emit, &replaced); });
  return {std::move(text), ENC_GB18030_FALLBACK, replaced};
}

DecodedText _pick_candidate(std::string_view bytes, std::optional<std::string> gb18030,
                            std::optional<std::string> big5) {
  auto score = [](const std::optional<std::string>& text) -> std::optional<double> {
    if (!text) return std::nullopt;
    return common_ratio_prefix(*text, kScoreWindow);
  };
  switch (choose(score(gb18030), score(big5))) {
    case Choice::kGb18030:
      return {std::move(*gb18030), ENC_GB18030};
    case Choice::kBig5:
      return {std::move(*big5), ENC_BIG5};
    case Choice::kLenient:
      break;
  }
  return _decode_gb18030_lenient(bytes);
}

namespace {

template <bool BigEndian>
DecodedText utf16(std::string_view bytes, const char* name) {
  DecodedText d{{}, name};
  d.text = decode_utf16_replacing<BigEndian>(bytes, d.replaced);
  return d;
}

// Whether d, a decoding of UTF-16, reads as text: flawless (whole units, no
// lone surrogate), no control character but tab, line breaks and form feed
// (so no NUL unit), and common characters as the contest wants them.
bool plain_utf16_text(const DecodedText& d) {
  if (d.replaced != 0) return false;
  for (unsigned char c : d.text) {
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f') return false;
  }
  return common_ratio_prefix(d.text, kScoreWindow) > kMinScore;
}

// UTF-16 without a byte-order mark, recognised only on unambiguous
// evidence: its NUL bytes are the high bytes of ASCII units (and the low
// bytes of characters such as U+4E00), and exactly one byte order reads as
// Chinese text (the other turns every character into another, rare one).
// Anything else with NUL bytes is no text.
std::optional<DecodedText> utf16_without_mark(std::string_view bytes) {
  if (bytes.size() % 2 != 0) return std::nullopt;
  DecodedText le = utf16<false>(bytes, ENC_UTF16_LE);
  DecodedText be = utf16<true>(bytes, ENC_UTF16_BE);
  const bool le_ok = plain_utf16_text(le);
  const bool be_ok = plain_utf16_text(be);
  if (le_ok == be_ok) return std::nullopt;
  return le_ok ? std::move(le) : std::move(be);
}

// The rules of decode_bytes. When owned holds the bytes (and view is owned),
// text that needs no decoding is moved out of it instead of being copied.
DecodedText decode(std::string_view view, std::string* owned) {
  if (starts_with(view, "\xEF\xBB\xBF")) {
    const std::string_view rest = view.substr(3);
    if (owned && utf8::valid_prefix(rest) == rest.size()) {
      owned->erase(0, 3);
      return {std::move(*owned), ENC_UTF8_SIG};
    }
    DecodedText d{{}, ENC_UTF8_SIG};
    d.text = decode_utf8_replacing(rest, d.replaced);
    return d;
  }
  if (starts_with(view, "\xFF\xFE")) return utf16<false>(view.substr(2), ENC_UTF16_LE);
  if (starts_with(view, "\xFE\xFF")) return utf16<true>(view.substr(2), ENC_UTF16_BE);
  // Text holds no NUL byte, except as half of a UTF-16 unit: a program,
  // an image or an archive renamed .txt would become a book of junk.
  if (std::memchr(view.data(), 0, view.size()) != nullptr) {
    if (auto d = utf16_without_mark(view)) return std::move(*d);
    throw Error(NOT_TEXT_ERROR);
  }
  if (utf8::valid_prefix(view) == view.size()) {
    return {owned ? std::move(*owned) : std::string(view), ENC_UTF8};
  }
  if (near_utf8(view)) {
    DecodedText d{{}, ENC_UTF8_FALLBACK};
    d.text = decode_utf8_replacing(view, d.replaced);
    return d;
  }

  // Score both candidates without building their text, then decode the one
  // kept, so that a book is decoded into memory once.
  switch (choose(score_gb(view), score_big5(view))) {
    case Choice::kGb18030:
      return {*decode_gb_strict(view), ENC_GB18030};
    case Choice::kBig5:
      return {*decode_big5_strict(view), ENC_BIG5};
    case Choice::kLenient:
      break;
  }
  return _decode_gb18030_lenient(view);
}

}  // namespace

DecodedText decode_bytes(std::string_view bytes) { return decode(bytes, nullptr); }

DecodedText read_text(const std::string& path) {
  const std::filesystem::path fs_path = to_path(path);
  // A directory opens fine on some systems and then reads as nothing; say
  // what it is instead of decoding an empty book.
  std::error_code ec;
  if (std::filesystem::is_directory(fs_path, ec)) throw_read_error(path, EISDIR);
#ifdef _WIN32
  FILE* raw = _wfopen(fs_path.c_str(), L"rb");
#else
  FILE* raw = std::fopen(fs_path.c_str(), "rb");
#endif
  if (!raw) throw_read_error(path, errno);
  std::unique_ptr<FILE, int (*)(FILE*)> file(raw, &std::fclose);

  // Read straight into the result, then on to the end in case the file grew.
  const auto size_hint = std::filesystem::file_size(fs_path, ec);
  const size_t expected = ec ? 0 : static_cast<size_t>(size_hint);
  std::string data(expected, '\0');
  size_t got = expected ? std::fread(data.data(), 1, expected, file.get()) : 0;
  data.resize(got);
  if (got == expected) {
    char chunk[64 * 1024];
    while ((got = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) data.append(chunk, got);
  }
  if (std::ferror(file.get())) throw_read_error(path, errno ? errno : EIO);
  return decode(data, &data);
}

std::vector<std::string_view> _split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  const char* d = text.data();
  const size_t n = text.size();
  size_t start = 0;
  for (size_t i = 0; i < n; ++i) {
    char c = d[i];
    if (c != '\n' && c != '\r') continue;
    lines.emplace_back(d + start, i - start);
    if (c == '\r' && i + 1 < n && d[i + 1] == '\n') ++i;
    start = i + 1;
  }
  // A final break does not open another line.
  if (start < n) lines.emplace_back(d + start, n - start);
  return lines;
}

}  // namespace quillora
