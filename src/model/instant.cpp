#include "model/instant.h"

#include <charconv>
#include <ctime>

#include "model/text.h"

namespace quorvel {

namespace {

constexpr Instant kMicros = 1'000'000;

// Days from 1970-01-01 to the date of the proleptic Gregorian calendar.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(int y, int m) {
  constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

// Reads exactly n digits at pos.
bool digits(std::string_view s, std::size_t& pos, std::size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  pos += n;
  return true;
}

struct Fields {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  Instant micros = 0;
  bool has_time = false;
  bool has_zone = false;
  int offset_minutes = 0;  // east of UTC
};

std::optional<Fields> parse_iso(std::string_view s) {
  Fields f;
  std::size_t p = 0;
  if (!digits(s, p, 4, f.year) || p >= s.size() || s[p++] != '-' || !digits(s, p, 2, f.month) || p >= s.size() ||
      s[p++] != '-' || !digits(s, p, 2, f.day))
    return std::nullopt;
  if (f.month < 1 || f.month > 12 || f.day < 1 || f.day > days_in_month(f.year, f.month)) return std::nullopt;
  if (p == s.size()) return f;

  if (s[p] != 'T' && s[p] != 't' && s[p] != ' ') return std::nullopt;
  ++p;
  f.has_time = true;
  if (!digits(s, p, 2, f.hour) || p >= s.size() || s[p++] != ':' || !digits(s, p, 2, f.minute)) return std::nullopt;
  if (p < s.size() && s[p] == ':') {
    ++p;
    if (!digits(s, p, 2, f.second)) return std::nullopt;
    if (p < s.size() && (s[p] == '.' || s[p] == ',')) {
      ++p;
      std::size_t start = p;
      Instant scale = 100'000;
      while (p < s.size() && s[p] >= '0' && s[p] <= '9') {
        f.micros += (s[p] - '0') * scale;  // digits past the sixth add nothing
        scale /= 10;
        ++p;
      }
      if (p == start) return std::nullopt;
    }
  }
  // A leap second counts as the last second of its minute.
  if (f.hour > 23 || f.minute > 59 || f.second > 60) return std::nullopt;
  if (f.second == 60) f.second = 59;
  if (p == s.size()) return f;

  f.has_zone = true;
  if ((s[p] == 'Z' || s[p] == 'z') && p + 1 == s.size()) return f;
  if (s[p] != '+' && s[p] != '-') return std::nullopt;
  const int sign = s[p++] == '-' ? -1 : 1;
  int hh = 0, mm = 0;
  if (!digits(s, p, 2, hh)) return std::nullopt;
  if (p < s.size() && s[p] == ':') ++p;
  if (p < s.size() && !digits(s, p, 2, mm)) return std::nullopt;
  if (p != s.size() || hh > 23 || mm > 59) return std::nullopt;
  f.offset_minutes = sign * (hh * 60 + mm);
  return f;
}

Instant utc_instant(const Fields& f) {
  const std::int64_t days = days_from_civil(f.year, static_cast<unsigned>(f.month), static_cast<unsigned>(f.day));
  const std::int64_t secs = days * 86400 + std::int64_t{f.hour} * 3600 + std::int64_t{f.minute} * 60 + f.second -
                            std::int64_t{f.offset_minutes} * 60;
  return secs * kMicros + f.micros;
}

Instant local_instant(const Fields& f) {
  std::tm tm{};
  tm.tm_year = f.year - 1900;
  tm.tm_mon = f.month - 1;
  tm.tm_mday = f.day;
  tm.tm_hour = f.hour;
  tm.tm_min = f.minute;
  tm.tm_sec = f.second;
  tm.tm_isdst = -1;  // the zone's own rule for that day
  // Years 0 to 9999 all fit a 64-bit time_t, so mktime has no failure here.
  return static_cast<Instant>(std::mktime(&tm)) * kMicros + f.micros;
}

// Seconds (or milliseconds from 1e12 on) since 1970, with an optional fraction.
std::optional<Instant> epoch_number(std::string_view s) {
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::fixed);
  if (ec != std::errc() || end != s.data() + s.size() || s.front() == '-') return std::nullopt;
  if (v >= 1e12) v /= 1000;
  // Beyond year 9999 nothing a tool stored is a time.
  if (v > 253402300799.0) return std::nullopt;
  return static_cast<Instant>(v * kMicros);
}

}  // namespace

std::optional<Instant> parse_stored_time(std::string_view text) {
  const std::string_view s = trim_view(text);
  if (s.empty()) return std::nullopt;
  if (auto f = parse_iso(s)) return utc_instant(*f);
  return epoch_number(s);
}

std::optional<TypedTime> parse_typed_time(std::string_view text) {
  const std::string_view s = trim_view(text);
  auto f = parse_iso(s);
  if (!f) return std::nullopt;
  if (f->has_zone) return TypedTime{utc_instant(*f), std::nullopt};
  if (f->has_time) return TypedTime{local_instant(*f), std::nullopt};
  Fields next = *f;
  ++next.day;  // mktime carries it into the next month or year
  return TypedTime{local_instant(*f), local_instant(next)};
}

std::optional<Instant> session_time_of(const Session& s) {
  if (s.created) {
    if (auto t = parse_stored_time(*s.created)) return t;
  }
  if (!s.turns.empty() && s.turns.front().timestamp) return parse_stored_time(*s.turns.front().timestamp);
  return std::nullopt;
}

std::string short_local_time(Instant at) {
  // Floor division, so that a moment before 1970 falls in its own minute.
  std::time_t seconds = static_cast<std::time_t>(at / 1'000'000 - (at % 1'000'000 < 0 ? 1 : 0));
  std::tm tm{};
  if (::localtime_r(&seconds, &tm) == nullptr) return {};
  char buf[32];
  const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
  return std::string(buf, n);
}

}  // namespace quorvel
