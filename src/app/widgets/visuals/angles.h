// A full turn in radians, for the painters that lay things out around a circle.
#pragma once

#include <QtGlobal>

#include <numbers>

namespace zarn {

inline constexpr qreal kTwoPi = 2 * std::numbers::pi;

} // namespace zarn
