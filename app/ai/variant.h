#pragma once
// The two AI steps: an aspect-ratio fill and an upsample of the fill's output.
#include <QString>
#include <array>
#include <optional>

namespace quorvel {

enum class AiVariant { fill = 0, upsample = 1 };

inline constexpr std::array<AiVariant, 2> kAiVariants = {AiVariant::fill, AiVariant::upsample};

inline QString aiVariantName(AiVariant v) {
  return v == AiVariant::fill ? QStringLiteral("fill") : QStringLiteral("upsample");
}
// The text form used in node keys.
inline QString aiVariantText(AiVariant v) {
  return v == AiVariant::fill ? QStringLiteral("AiVariant.fill") : QStringLiteral("AiVariant.upsample");
}
inline QString aiVariantInfix(AiVariant v) {
  return v == AiVariant::fill ? QStringLiteral("fill-m") : QStringLiteral("upsample-m");
}
inline std::optional<AiVariant> aiVariantByName(const QString& name) {
  if (name == QLatin1String("fill")) return AiVariant::fill;
  if (name == QLatin1String("upsample")) return AiVariant::upsample;
  return std::nullopt;
}

}  // namespace quorvel
