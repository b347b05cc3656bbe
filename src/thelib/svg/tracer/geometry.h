#pragma once
// Points of the tracer: pixel corners are whole numbers, fitted curves are not.
#include <cmath>
#include <cstdint>

namespace thelib::svg::tracer {

struct LatticePoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const LatticePoint&) const = default;
};

struct Point {
  double x = 0.0;
  double y = 0.0;
};

inline Point operator+(Point a, Point b) { return {a.x + b.x, a.y + b.y}; }
inline Point operator-(Point a, Point b) { return {a.x - b.x, a.y - b.y}; }
inline Point operator*(Point a, double k) { return {a.x * k, a.y * k}; }
inline double dot(Point a, Point b) { return a.x * b.x + a.y * b.y; }
// Positive when b turns clockwise from a on screen (y grows downwards).
inline double cross(Point a, Point b) { return a.x * b.y - a.y * b.x; }
inline double length(Point a) { return std::hypot(a.x, a.y); }
inline Point normalized(Point a) {
  const double len = length(a);
  return len > 0.0 ? a * (1.0 / len) : Point{};
}
// The angle between two directions, 0 to 180 degrees.
inline double angle_degrees(Point a, Point b) {
  const double la = length(a), lb = length(b);
  if (la == 0.0 || lb == 0.0) return 0.0;
  double c = dot(a, b) / (la * lb);
  c = c > 1.0 ? 1.0 : (c < -1.0 ? -1.0 : c);
  return std::acos(c) * 180.0 / 3.14159265358979323846;
}

}  // namespace thelib::svg::tracer
