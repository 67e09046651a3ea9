// The application's own embedded files (generated at build time from ui/dist and assets/).
#pragma once

#include "platform/assets.h"

namespace brivel {

extern const std::span<const EmbeddedAsset> kPageAssets;  // the built page
extern const EmbeddedBytes kTrayIconPng;                  // 32 by 32 RGBA
extern const EmbeddedBytes kWindowIconPng;                // 48 by 48 RGBA

}  // namespace brivel
