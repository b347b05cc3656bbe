// Row filtering and compression of the optimiser's candidates.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>

#include <libdeflate.h>

#include "thelib/image/codecs.h"
#include "thelib/image/png_optimizer.h"

namespace thelib::image::png_opt {

namespace {

// Candidates are compared at a quick level; only the winner is compressed at the slow one.
constexpr int kQuickLevel = 5;
constexpr int kBestLevel = 11;

// None and Sub use one filter on every row. MinEntropy and FewestPairs try all five PNG filters on
// each row and keep the lowest-scoring one.
enum class Strategy { None, Sub, MinEntropy, FewestPairs };
constexpr Strategy kStrategies[] = {Strategy::None, Strategy::Sub, Strategy::MinEntropy, Strategy::FewestPairs};

// Scanlines without their filter byte; stride is the byte length of one row.
struct Packed {
  std::vector<std::uint8_t> rows;
  std::size_t stride = 0;
  unsigned bpp = 1;  // bytes per complete pixel, at least 1, as the filters count them
  std::uint32_t height = 0;
};

// Depths of 8 and above are already one sample per byte (or more) and are copied. Lower depths are
// packed from the highest bit: width 3 at depth 2 grey gives stride (6 + 7) / 8 = 1 and bpp 1.
Packed pack(const Raster& r) {
  const unsigned bits = r.format.depth * channels(r.format.color_type);
  Packed p;
  p.stride = (std::size_t{r.width} * bits + 7) / 8;
  p.bpp = std::max(1u, bits / 8);
  p.height = r.height;
  if (r.format.depth >= 8) {
    p.rows = r.samples;
    return p;
  }
  p.rows.assign(p.stride * r.height, 0);
  const std::size_t per_row = std::size_t{r.width} * channels(r.format.color_type);
  const unsigned d = r.format.depth;
  for (std::uint32_t y = 0; y < r.height; ++y) {
    const std::uint8_t* src = r.samples.data() + y * per_row;
    std::uint8_t* dst = p.rows.data() + y * p.stride;
    for (std::size_t i = 0; i < per_row; ++i) {
      const std::size_t bit = i * d;
      // Shift 8 − d − bit % 8 places each sample from the top: at depth 2, sample 1 sits at bit 2
      // and shifts by 4.
      dst[bit / 8] = static_cast<std::uint8_t>(dst[bit / 8] | src[i] << (8 - d - bit % 8));
    }
  }
  return p;
}

std::uint8_t paeth(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  // Ties go to a, then b, then c.
  return static_cast<std::uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

void filter_row(int type, const std::uint8_t* row, const std::uint8_t* prev, std::size_t n, unsigned bpp,
                std::uint8_t* out) {
  for (std::size_t i = 0; i < n; ++i) {
    // a and c are 0 for the first bpp bytes; for the first row prev is the zero row.
    const int a = i >= bpp ? row[i - bpp] : 0, b = prev[i], c = i >= bpp ? prev[i - bpp] : 0;
    int v = row[i];
    switch (type) {
      case 1: v -= a; break;
      case 2: v -= b; break;
      case 3: v -= (a + b) / 2; break;
      case 4: v -= paeth(a, b, c); break;
      default: break;
    }
    // The difference is kept modulo 256.
    out[i] = static_cast<std::uint8_t>(v);
  }
}

// Lower is better: the row's entropy as n·H (bits), from its byte histogram.
double entropy_score(const std::uint8_t* d, std::size_t n) {
  std::uint32_t counts[256] = {};
  for (std::size_t i = 0; i < n; ++i) ++counts[d[i]];
  double sum = 0;
  for (std::uint32_t c : counts)
    if (c) sum += c * std::log2(static_cast<double>(c));
  // A 4-byte row of one value scores 4·2 − 4·2 = 0; four different bytes score 8 − 0 = 8.
  return n ? n * std::log2(static_cast<double>(n)) - sum : 0;
}

// Lower is better: how many different pairs of adjacent bytes the row holds.
class PairCounter {
 public:
  PairCounter() : stamp_(65536, 0) {}
  // Bumping the generation stands in for clearing the 65536-entry table for each row: a stamp
  // equal to it means the pair was already counted. Rows under 2 bytes score 0.
  double score(const std::uint8_t* d, std::size_t n) {
    ++generation_;
    std::size_t distinct = 0;
    for (std::size_t i = 1; i < n; ++i) {
      std::uint32_t& s = stamp_[std::size_t{d[i - 1]} << 8 | d[i]];
      if (s != generation_) s = generation_, ++distinct;
    }
    return static_cast<double>(distinct);
  }

 private:
  std::vector<std::uint32_t> stamp_;
  std::uint32_t generation_ = 0;
};

std::vector<std::uint8_t> filter(const Packed& p, Strategy strategy) {
  const std::size_t n = p.stride;
  std::vector<std::uint8_t> out;
  // Each output row is its filter-type byte followed by n filtered bytes.
  resize_pixels(out, p.height * (n + 1));
  std::vector<std::uint8_t> zero(n, 0), trial(n), best(n);
  PairCounter pairs;
  for (std::uint32_t y = 0; y < p.height; ++y) {
    const std::uint8_t* row = p.rows.data() + y * n;
    const std::uint8_t* prev = y ? row - n : zero.data();
    std::uint8_t* dst = out.data() + y * (n + 1);
    int type = strategy == Strategy::Sub ? 1 : 0;
    if (strategy == Strategy::MinEntropy || strategy == Strategy::FewestPairs) {
      double best_score = 0;
      for (int t = 0; t < 5; ++t) {
        filter_row(t, row, prev, n, p.bpp, trial.data());
        const double score =
            strategy == Strategy::MinEntropy ? entropy_score(trial.data(), n) : pairs.score(trial.data(), n);
        // Filter 0 is always taken first and a later filter must score strictly lower, so ties
        // keep the lower type. The swap keeps the winner in best and leaves trial free for the
        // next try.
        if (t == 0 || score < best_score) best_score = score, type = t, best.swap(trial);
      }
      dst[0] = static_cast<std::uint8_t>(type);
      std::memcpy(dst + 1, best.data(), n);
      continue;
    }
    dst[0] = static_cast<std::uint8_t>(type);
    filter_row(type, row, prev, n, p.bpp, dst + 1);
  }
  return out;
}

std::string zlib(const std::uint8_t* data, std::size_t n, int level) {
  std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> c(libdeflate_alloc_compressor(level),
                                                                                  &libdeflate_free_compressor);
  // A null compressor is reported as out of memory, which compress_best catches in its workers.
  if (!c) throw std::bad_alloc();
  std::string out(libdeflate_zlib_compress_bound(c.get(), n), '\0');
  out.resize(libdeflate_zlib_compress(c.get(), data, n, out.data(), out.size()));
  return out;
}

}  // namespace

// Compresses the given bytes as one zlib stream at the slow level.
std::string deflate_best(std::string_view raw) {
  return zlib(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size(), kBestLevel);
}

// Every candidate is tried with every strategy at the quick level in parallel. The smallest total
// of compressed data plus chunk overhead wins. chosen receives the winner's candidate index, and
// its rows are filtered again and compressed at the slow level.
std::string compress_best(const std::vector<Candidate>& candidates, std::size_t& chosen) {
  std::vector<Packed> packed;
  for (const Candidate& c : candidates) packed.push_back(pack(c.raster));
  const std::size_t tasks = packed.size() * std::size(kStrategies);
  // The file sizes compared: image data plus the chunks each candidate carries (a palette costs
  // its entries).
  std::vector<std::size_t> overhead;
  for (const Candidate& c : candidates) {
    std::size_t n = 0;
    for (const auto* list : {&c.before_idat, &c.after_idat})
      for (const Chunk& chunk : *list) n += 12 + chunk.data.size();
    overhead.push_back(n);
  }
  // SIZE_MAX marks a task that ran out of memory. If every task does, min_element picks task 0.
  std::vector<std::size_t> sizes(tasks, SIZE_MAX);
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    // The shared counter hands out each task index once: t / 4 is the candidate and t % 4 the
    // strategy, so t = 6 is candidate 1 with MinEntropy.
    for (std::size_t t; (t = next++) < tasks;) {
      try {
        const auto rows = filter(packed[t / std::size(kStrategies)], kStrategies[t % std::size(kStrategies)]);
        sizes[t] = zlib(rows.data(), rows.size(), kQuickLevel).size() + overhead[t / std::size(kStrategies)];
      } catch (const std::bad_alloc&) {
        // Left out of the race; the final compression reports the shortage if it recurs.
      }
    }
  };
  // At most 4 threads and never more than there are tasks. hardware_concurrency may answer 0,
  // hence the max with 1. The calling thread is one of them, so one fewer is spawned.
  const std::size_t threads = std::min<std::size_t>({tasks, std::max(1u, std::thread::hardware_concurrency()), 4});
  std::vector<std::thread> pool;
  for (std::size_t i = 1; i < threads; ++i) pool.emplace_back(work);
  work();
  for (auto& t : pool) t.join();

  // The first of equal sizes wins, so ties favour earlier candidates and the strategy order above.
  const std::size_t best = static_cast<std::size_t>(std::min_element(sizes.begin(), sizes.end()) - sizes.begin());
  chosen = best / std::size(kStrategies);
  const auto rows = filter(packed[chosen], kStrategies[best % std::size(kStrategies)]);
  return zlib(rows.data(), rows.size(), kBestLevel);
}

}  // namespace thelib::image::png_opt
