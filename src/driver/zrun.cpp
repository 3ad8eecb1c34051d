/*
 * Turns the findings of a decode into an exit status and into the sentences shown to the user.
 * Counters are first gathered from the container into a Zrun_findings; the predicates for no
 * image, lost and damaged then judge that record, and zrun_status asks them in a fixed order. The
 * text functions read the same record and build their phrases on zrun_count, so numbers look alike
 * in every line. Apart from zrun_take_counts, which changes the findings it is given, the
 * functions only read their arguments.
 */
#include "zrun.h"

#include "zperem.h"

// Corrections and content blocks are added to what f holds, so a second call for the same decode
// would count them twice. Lost blocks, their ranges, the shift and the length and digest flags are
// overwritten: f keeps those of the latest call.
void zrun_take_counts(Zrun_findings &f, const Z_perem &z) {
  z_ui64 corrected, failed;
  z.get_stat(corrected, failed);
  f.corrected += corrected;
  f.corrected_blocks += z.corrected_blocks();
  f.lost = failed;
  f.content += z.content_blocks();
  f.guessed = z.length_guessed();
  f.digest_differs = z.digest_differs();
  f.digest_confirmed = z.digest_confirmed();
  f.lost_ranges = z.lost_ranges();
  f.shift = z.shift_seen();
  // A decode in memory realigns by itself; the streaming driver tells its segments'.
  if (f.realigned.empty()) f.realigned = z.realignment();
}

// Needs at least one image looked at, so findings still at their defaults are not taken for a
// foreign input.
bool zrun_no_image(const Zrun_findings &f) {
  return f.images > 0 && f.headers == 0 && f.content == 0 && !f.remains;
}

const char ZRUN_NO_IMAGE_TEXT[] = "no header block or length at any depth, no block that decodes";

bool zrun_lost(const Zrun_findings &f) {
  return f.lost > 0 || f.guessed || f.digest_differs || f.shift != 0 || f.images_behind > 0;
}

// Lost blocks and a guessed length are not asked about here, which is why zrun_status tries
// zrun_lost first.
bool zrun_damaged(const Zrun_findings &f) {
  return f.corrected > 0 || f.corrected_blocks > 0 || f.unreadable > 0 || f.cut_off > 0 || f.appended > 0 ||
         f.padding > 0 || f.header_rebuilt || !f.realigned.empty();
}

std::string zrun_count(z_ui64 n, const char *one, const char *many) {
  const std::string digits = std::to_string(n);
  std::string s;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in wherever the digits left are a multiple of three: 12288 has five, so at i =
    // 2 three are left and it becomes 12,288. The test i > 0 keeps 288 from starting with one.
    if (i > 0 && (digits.size() - i) % 3 == 0) s += ',';
    s += digits[i];
  }
  return s + " " + (n == 1 ? one : many);
}

namespace {
// 12288 -> "12,288".
std::string number(z_ui64 n) {
  // With both words empty the count still ends in the blank before the word, which is cut off
  // below.
  const std::string s = zrun_count(n, "", "");
  return s.substr(0, s.size() - 1);
}
}  // namespace

std::string zrun_lost_text(const Zrun_findings &f, const char *output) {
  std::string s;
  const std::string name = output ? output : "the output";
  if (f.lost > 0) {
    const Zranges &r = f.lost_ranges;
    s = zrun_count(f.lost, "block", "blocks") + " lost: " + name + " may be wrong in bytes ";
    // Ranges exclude their end, the text includes it: 12800 up to 13056 reads "12,800 to 13,055".
    // Only the ranges kept are listed; the others are just counted.
    for (std::size_t i = 0; i < r.kept(); ++i)
      s += (i > 0 ? ", " : "") + number(r.from(i)) + " to " + number(r.to(i) - 1);
    if (r.count() > r.kept()) s += " and " + zrun_count(r.count() - r.kept(), "range", "ranges") + " more";
    s += " (" + zrun_count(r.count(), "range", "ranges") + " in all)";
  } else if (f.digest_differs) {
    s = "digest differs: every block decoded, but the restored bytes are not those the image was made of";
  }
  if (f.guessed) s += std::string(s.empty() ? "" : "; ") + "length guessed: the output may be too long or too short";
  // The sign gives the direction and the size is shown without it: -512 reads "512 bytes before".
  if (f.shift != 0)
    s += std::string(s.empty() ? "" : "; ") + "image shifted: the corrections are the bytes " +
         zrun_count(static_cast<z_ui64>(f.shift < 0 ? -f.shift : f.shift), "byte", "bytes") +
         (f.shift < 0 ? " before" : " behind") +
         " them, as bytes inserted or dropped leave them, so the blocks may be their neighbours'";
  if (f.images_behind > 0)
    s += std::string(s.empty() ? "" : "; ") + zrun_count(f.images_behind, "image", "images") + " from byte " +
         number(f.behind_from) + " of the input on not decoded: a row of images read whole into memory gives only " +
         "its first (with a scratch file, or from a file, every one)";
  return s;
}

std::string zrun_realigned_text(const Zrun_findings &f) {
  std::string s;
  for (std::size_t i = 0; i < f.realigned.size() && i < Zranges::KEPT; ++i) {
    const Zalign_place &p = f.realigned[i];
    const z_ui64 n = static_cast<z_ui64>(p.by < 0 ? -p.by : p.by);
    s += (i > 0 ? "; " : "image realigned: ") + zrun_count(n, "byte", "bytes") + (p.by < 0 ? " dropped" : " inserted");
    // Equal ends mean that the place is known exactly; otherwise it lies somewhere between the
    // two.
    s += p.from == p.to ? " before offset " + number(p.from) : " between offsets " + number(p.from) + " and " + number(p.to);
  }
  if (f.realigned.size() > Zranges::KEPT) s += " and " + zrun_count(f.realigned.size() - Zranges::KEPT, "place", "places") + " more";
  return s;
}

std::string zrun_findings_text(const Zrun_findings &f) {
  std::string s = zrun_count(f.corrected, "byte", "bytes") + " corrected in " +
                  zrun_count(f.corrected_blocks, "block", "blocks") + ", " + zrun_count(f.lost, "block", "blocks") +
                  " lost, " + zrun_count(f.unreadable, "byte", "bytes") + " unreadable";
  // The four counts above are shown even when zero, the findings from here on only when present.
  if (f.cut_off) s += ", " + zrun_count(f.cut_off, "byte", "bytes") + " cut off";
  if (f.appended) s += ", " + zrun_count(f.appended, "byte", "bytes") + " appended";
  if (f.padding) s += ", " + zrun_count(f.padding, "byte", "bytes") + " of padding damaged";
  if (f.header_rebuilt) s += ", header block uncorrectable";
  if (f.guessed) s += ", length guessed";
  if (!f.realigned.empty()) s += ", image realigned";
  if (f.shift != 0) s += ", image shifted";
  if (f.digest_differs)
    s += ", digest differs";
  else if (f.digest_confirmed)
    s += ", digest matches";
  else
    s += f.header_rebuilt || f.guessed ? ", digest unknown" : ", no digest";
  return s;
}

// The order decides when several apply. An input that is no image gives 5 even if a warning ended
// the run, and loss outranks damage. Damage counts only in a test: a plain decode that corrected
// everything returns 0.
int zrun_status(const Zrun &r) {
  if (r.end == ZRUN_SHOWN_USAGE) return ZRUN_USAGE;
  if (r.decoded && zrun_no_image(r.found)) return ZRUN_NOT_IMAGE;
  if (r.end == ZRUN_WARNED) return ZRUN_WARNING;
  if (r.decoded && zrun_lost(r.found)) return ZRUN_LOST;
  if (r.decoded && r.mode == ZRUN_TEST && zrun_damaged(r.found)) return ZRUN_DAMAGED;
  return ZRUN_OK;
}

namespace {
// Lost data says most, a clean image least.
int rank(int status) {
  switch (status) {
    case ZRUN_LOST:
      return 5;
    case ZRUN_WARNING:
      return 4;
    case ZRUN_NOT_IMAGE:
      return 3;
    case ZRUN_DAMAGED:
      return 2;
    case ZRUN_OK:
      return 1;
    default:
      return 0;
  }
}
}  // namespace

// On a tie a is kept.
int zrun_worse(int a, int b) { return rank(a) >= rank(b) ? a : b; }

std::string zrun_failure_text(const Zrun_failure &f, const char *subject) {
  // The message as a phrase: lower case first, single blanks, none at the end.
  std::string s;
  // A blank is dropped at the start or after another blank.
  for (char c : f.mes)
    if (c != ' ' || (!s.empty() && s.back() != ' ')) s += c;
  while (!s.empty() && s.back() == ' ') s.pop_back();
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  // A null subject matches no file, so the name is then given.
  if (!subject || f.file != subject) s += " " + f.file;
  if (!f.reason.empty()) s += ": " + f.reason;
  return s;
}
