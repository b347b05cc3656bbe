#include "thelib/svg/tracer/curve.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace thelib::svg::tracer {
namespace {

struct Polyline {
  std::vector<Point> points;  // closed: the last point joins the first
  std::vector<bool> corner;

  std::size_t size() const { return points.size(); }
  std::size_t next(std::size_t i) const { return (i + 1) % size(); }
  std::size_t prev(std::size_t i) const { return (i + size() - 1) % size(); }

  // The first point at least `reach` away from point i along the outline, forwards or
  // backwards; a corner on the way ends the walk there.
  std::size_t away(std::size_t i, bool forwards, double reach) const {
    const std::size_t n = size();
    double walked = 0.0;
    std::size_t j = i;
    for (std::size_t count = 0; count + 1 < n && walked < reach; ++count) {
      const std::size_t k = forwards ? next(j) : prev(j);
      walked += length(points[k] - points[j]);
      j = k;
      if (corner[j]) break;
    }
    return j;
  }
};

Point to_point(LatticePoint p) { return {static_cast<double>(p.x), static_cast<double>(p.y)}; }

// Step 1. Edges of a pixel outline are axis-aligned and every corner turns left or right.
Polyline remove_staircase(const std::vector<LatticePoint>& v) {
  const std::size_t n = v.size();
  std::vector<int> len(n), turn(n);
  for (std::size_t i = 0; i < n; ++i) {
    const LatticePoint& a = v[i];
    const LatticePoint& b = v[(i + 1) % n];
    len[i] = std::abs(b.x - a.x) + std::abs(b.y - a.y);
  }
  for (std::size_t i = 0; i < n; ++i) {
    const Point in = to_point(v[i]) - to_point(v[(i + n - 1) % n]);
    const Point out = to_point(v[(i + 1) % n]) - to_point(v[i]);
    turn[i] = cross(in, out) > 0 ? 1 : -1;
  }
  Polyline line;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t before = (i + n - 1) % n, after = (i + 1) % n;
    const bool stair = (len[before] == 1 && turn[before] != turn[i]) || (len[i] == 1 && turn[after] != turn[i]);
    if (!stair) {
      line.points.push_back(to_point(v[i]));
      line.corner.push_back(false);
    }
    line.points.push_back((to_point(v[i]) + to_point(v[after])) * 0.5);
    line.corner.push_back(false);
  }
  return line;
}

// Step 2. The turn at a point is measured against the points a little way off along the
// outline, not its immediate neighbours: a notch of a pixel or two (left by antialiased edges,
// for one) is no corner, while the tip of a square or of a diamond drawn in stairs is. Of
// nearby points that turn enough, the one that turns most is the corner, and on a tie the one
// that turns most against its immediate neighbours.
constexpr double kCornerReach = 2.5;

void mark_corners(Polyline& line, double threshold) {
  const std::size_t n = line.size();
  std::vector<std::pair<double, double>> turn(n);
  for (std::size_t i = 0; i < n; ++i)
    turn[i] = {angle_degrees(line.points[i] - line.points[line.away(i, false, kCornerReach)],
                             line.points[line.away(i, true, kCornerReach)] - line.points[i]),
               angle_degrees(line.points[i] - line.points[line.prev(i)], line.points[line.next(i)] - line.points[i])};
  std::vector<bool> corner(n, false);
  for (std::size_t i = 0; i < n; ++i) {
    if (turn[i].first < threshold) continue;
    bool strongest = true;
    for (const bool forwards : {true, false}) {
      const std::size_t end = line.away(i, forwards, kCornerReach);
      for (std::size_t j = forwards ? line.next(i) : line.prev(i); j != end && j != i && strongest;
           j = forwards ? line.next(j) : line.prev(j))
        strongest = turn[j] < turn[i] || (turn[j] == turn[i] && forwards);
    }
    corner[i] = strongest;
  }
  line.corner = std::move(corner);
}

// Step 2b. Pixel outlines of a round shape come out as straight facets (a slope of one step
// per pixel is exactly straight) with all the bending at the few points between them. A few
// rounds of averaging each point with its neighbours spread the bending along the outline.
// No point moves more than half a pixel, the uncertainty the pixel grid leaves, so that sparse
// points on long runs do not drag the outline inwards; corners stay where they are.
constexpr int kRelaxRounds = 4;
constexpr double kRelaxReach = 0.5;

void relax(Polyline& line) {
  const std::vector<Point> origin = line.points;
  std::vector<Point> next(line.size());
  for (int round = 0; round < kRelaxRounds; ++round) {
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (line.corner[i]) {
        next[i] = line.points[i];
        continue;
      }
      const Point average = (line.points[line.prev(i)] + line.points[i] * 2.0 + line.points[line.next(i)]) * 0.25;
      const Point shift = average - origin[i];
      const double distance = length(shift);
      next[i] = distance <= kRelaxReach ? average : origin[i] + shift * (kRelaxReach / distance);
    }
    line.points.swap(next);
  }
}

// Step 3. Beside a corner the missing neighbour is extrapolated along the edge, so the new point
// keeps to the straight line into the corner instead of rounding it off.
void subdivide(Polyline& line, double threshold, int max_iterations) {
  for (int round = 0; round < max_iterations; ++round) {
    Polyline out;
    bool split = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
      const std::size_t j = line.next(i);
      const Point p1 = line.points[i], p2 = line.points[j];
      out.points.push_back(p1);
      out.corner.push_back(line.corner[i]);
      if (length(p2 - p1) <= threshold) continue;
      const Point p0 = line.corner[i] ? p1 * 2.0 - p2 : line.points[line.prev(i)];
      const Point p3 = line.corner[j] ? p2 * 2.0 - p1 : line.points[line.next(j)];
      out.points.push_back((p1 * 9.0 + p2 * 9.0 - p0 - p3) * (1.0 / 16.0));
      out.corner.push_back(false);
      split = true;
    }
    line = std::move(out);
    if (!split) break;
  }
}

// A fitted piece may stray this far, in pixels, from the points it stands for; a piece that
// strays further is split where it strays most.
constexpr double kFitTolerance = 1.0;
constexpr int kReparameterisations = 3;

Point bezier(const Cubic& c, Point a, double s) {
  const double r = 1.0 - s;
  return a * (r * r * r) + c.c1 * (3 * s * r * r) + c.c2 * (3 * s * s * r) + c.end * (s * s * s);
}
Point bezier_d1(const Cubic& c, Point a, double s) {
  const double r = 1.0 - s;
  return (c.c1 - a) * (3 * r * r) + (c.c2 - c.c1) * (6 * s * r) + (c.end - c.c2) * (3 * s * s);
}
Point bezier_d2(const Cubic& c, Point a, double s) {
  return (c.c2 - c.c1 * 2.0 + a) * (6 * (1.0 - s)) + (c.end - c.c2 * 2.0 + c.c1) * (6 * s);
}

// The cubic from q[0] to q.back() leaving along t0 and arriving along t1, whose two tangent
// lengths are the least-squares fit to the points at positions u.
Cubic least_squares(const std::vector<Point>& q, const std::vector<double>& u, Point t0, Point t1) {
  const Point a = q.front(), d = q.back();
  const double chord = length(d - a);
  double l0 = chord / 3.0, l1 = chord / 3.0;
  double c00 = 0, c01 = 0, c11 = 0, x0 = 0, x1 = 0;
  for (std::size_t i = 0; i < q.size(); ++i) {
    const double s = u[i], r = 1.0 - s;
    const double b0 = r * r * r, b1 = 3 * s * r * r, b2 = 3 * s * s * r, b3 = s * s * s;
    const Point v0 = t0 * b1, v1 = t1 * -b2;
    const Point rest = q[i] - (a * (b0 + b1) + d * (b2 + b3));
    c00 += dot(v0, v0);
    c01 += dot(v0, v1);
    c11 += dot(v1, v1);
    x0 += dot(v0, rest);
    x1 += dot(v1, rest);
  }
  const double det = c00 * c11 - c01 * c01;
  if (q.size() > 2 && std::abs(det) > 1e-12) {
    const double s0 = (x0 * c11 - x1 * c01) / det, s1 = (c00 * x1 - c01 * x0) / det;
    // A negative or overlong tangent means the points do not look like one cubic: keep thirds.
    if (s0 > 1e-6 && s1 > 1e-6 && s0 < 2 * chord && s1 < 2 * chord) {
      l0 = s0;
      l1 = s1;
    }
  }
  return {a + t0 * l0, d - t1 * l1, d};
}

struct Fit {
  Cubic cubic;
  double error = 0.0;     // the largest distance of a point from the curve
  std::size_t worst = 0;  // the point at that distance
};

// Least squares, then a few rounds of moving each point's position on the curve to its nearest
// (one Newton step each) and fitting again.
Fit fit_cubic(const std::vector<Point>& q, Point t0, Point t1) {
  std::vector<double> u(q.size(), 0.0);
  for (std::size_t i = 1; i < q.size(); ++i) u[i] = u[i - 1] + length(q[i] - q[i - 1]);
  const double total = u.back();
  for (auto& s : u) s = total > 0 ? s / total : 0.0;

  Fit best;
  best.error = -1.0;
  for (int round = 0; round <= kReparameterisations; ++round) {
    Fit fit;
    fit.cubic = least_squares(q, u, t0, t1);
    for (std::size_t i = 1; i + 1 < q.size(); ++i) {
      const double e = length(bezier(fit.cubic, q.front(), u[i]) - q[i]);
      if (e > fit.error) {
        fit.error = e;
        fit.worst = i;
      }
    }
    if (best.error < 0 || fit.error < best.error) best = fit;
    if (best.error <= kFitTolerance / 4) break;
    for (std::size_t i = 1; i + 1 < q.size(); ++i) {
      const Point diff = bezier(fit.cubic, q.front(), u[i]) - q[i];
      const Point d1 = bezier_d1(fit.cubic, q.front(), u[i]);
      const double denominator = dot(d1, d1) + dot(diff, bezier_d2(fit.cubic, q.front(), u[i]));
      if (std::abs(denominator) > 1e-12) u[i] = std::clamp(u[i] - dot(diff, d1) / denominator, 0.0, 1.0);
    }
  }
  return best;
}

// Fits the points with as few cubics as keep within the tolerance.
void fit_piece(const std::vector<Point>& q, Point t0, Point t1, std::vector<Cubic>& out) {
  const Fit fit = fit_cubic(q, t0, t1);
  if (fit.error <= kFitTolerance || q.size() < 4) {
    out.push_back(fit.cubic);
    return;
  }
  const std::size_t k = fit.worst;
  const Point t = normalized(q[k + 1] - q[k - 1]);
  fit_piece(std::vector<Point>(q.begin(), q.begin() + static_cast<std::ptrdiff_t>(k) + 1), t0, t, out);
  fit_piece(std::vector<Point>(q.begin() + static_cast<std::ptrdiff_t>(k), q.end()), t, t1, out);
}

// Step 4.
constexpr double kTangentReach = 6.0;

Spline splice_and_fit(const Polyline& line, double splice_threshold) {
  const std::size_t n = line.size();
  std::size_t start = 0;
  for (std::size_t i = 0; i < n; ++i)
    if (line.corner[i]) {
      start = i;
      break;
    }
  const auto at = [&](std::size_t k) { return line.points[(start + k) % n]; };
  const auto is_corner = [&](std::size_t k) { return line.corner[(start + k) % n]; };
  // At a cut that is not a corner both pieces share one tangent, taken over a few pixels on
  // either side so that a wobble of the outline does not tilt it.
  const auto smooth_tangent = [&](std::size_t k) {
    const std::size_t i = (start + k) % n;
    return normalized(line.points[line.away(i, true, kTangentReach)] - line.points[line.away(i, false, kTangentReach)]);
  };
  const auto tangent_out = [&](std::size_t k) {
    return is_corner(k) ? normalized(at(k + 1) - at(k)) : smooth_tangent(k);
  };
  const auto tangent_in = [&](std::size_t k) {
    return is_corner(k) ? normalized(at(k) - at(k + n - 1)) : smooth_tangent(k);
  };

  Spline spline;
  spline.start = at(0);
  std::size_t piece_start = 0;
  while (piece_start < n) {
    const Point first_direction = at(piece_start + 1) - at(piece_start);
    std::size_t end = piece_start + 1;
    while (end < n && !is_corner(end) && angle_degrees(first_direction, at(end + 1) - at(end)) <= splice_threshold)
      ++end;
    std::vector<Point> piece;
    for (std::size_t k = piece_start; k <= end; ++k) piece.push_back(at(k));
    fit_piece(piece, tangent_out(piece_start), tangent_in(end), spline.cubics);
    piece_start = end;
  }
  return spline;
}

}  // namespace

Spline fit_outline(const std::vector<LatticePoint>& corners, const CurveOptions& options) {
  Polyline line = remove_staircase(corners);
  mark_corners(line, options.corner_threshold);
  relax(line);
  subdivide(line, options.length_threshold, options.max_iterations);
  return splice_and_fit(line, options.splice_threshold);
}

}  // namespace thelib::svg::tracer
