// Resource paths of the player's artwork. The pictures and the outline are drawn by
// tools/skingen and embedded by the kestrova_assets library under the prefix "/skin".
//
// The library is static, so its resources are linked in only when someone calls
// initAssets(): call it once before loading any of the paths below (any thread, any number
// of times).
#pragma once

namespace assets {

inline constexpr const char* SkinBitmap = ":/skin/skin.bmp";            // 202 x 122, 24-bit
inline constexpr const char* OnHoverBitmap = ":/skin/on_hover.bmp";     // 51 x 41, at (103, 12)
inline constexpr const char* MenuHoverBitmap = ":/skin/menu_hover.bmp"; // 73 x 12, at (25, 64)
inline constexpr const char* VolumeLitBitmap = ":/skin/volume_lit.bmp"; // 20 x 13, at (3, 63)
inline constexpr const char* RecordingBitmap = ":/skin/recording.bmp";  // 22 x 9, at (163, 8)
inline constexpr const char* Icon16 = ":/skin/icon16.png";              // main icon, 16 x 16
inline constexpr const char* Icon32 = ":/skin/icon32.png";              // main icon, 32 x 32
// The window outline: 4-byte count N, then N bytes of Windows RGNDATA (836 bytes in all).
inline constexpr const char* OutlineData = ":/skin/outline.rgn";

void initAssets();

} // namespace assets
