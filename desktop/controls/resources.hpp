// The program's pictures, by the resource numbers the windows use.
//
// Every picture is made by tools/artwork (quarry-artwork) and lies in
// desktop/controls/res, compiled into the Qt resources as ":/res/<id>.png", or
// ":/res/<id>.gif" for the two animations (302, 306). Icons come at 16 x 16
// pixels; the program icons 128 and 298 also at 32 x 32 (":/res/<id>.png" is
// the large one, ":/res/<id>-16.png" the small one).
//
// The background bitmaps 173, 258, 263 and 289 are stored upside down:
// CDibImage turns them right side up when it prepares them.
#pragma once

#include <QIcon>
#include <QImage>
#include <QString>

namespace quarry {

namespace res {
// Main window.
constexpr int kProgramIcon = 128;
constexpr int kBanner = 173;           // 575 x 80, upside down
constexpr int kLowerBackground = 263;  // 575 x 335, upside down
constexpr int kIconExtractLba = 214;
constexpr int kIconExtractFile = 215;
constexpr int kIconRebuildLba = 216;
constexpr int kIconRebuildFile = 217;
constexpr int kIconOpen = 218;
constexpr int kIconAbout = 219;
constexpr int kIconExit = 220;
constexpr int kIconRelinker = 288;
constexpr int kBusyClip = 302;     // GIF, the busy animation
constexpr int kBusyPicture = 306;  // GIF, the busy picture
// Progress bar skin strips, 90 x 16: nine cells of 10 x 16.
constexpr int kSkinExtractLba = 207;
constexpr int kSkinExtractFile = 284;
constexpr int kSkinRebuildFile = 285;
constexpr int kSkinRebuildLba = 286;
constexpr int kSkinRelinkerLoad = 297;
// About box.
constexpr int kAboutBackground = 258;  // 420 x 215, upside down
constexpr int kIconOk = 255;
// Relinker window.
constexpr int kRelinkerBackground = 289;  // 575 x 455, upside down
constexpr int kIconRelinkerOpen = 290;
constexpr int kIconRelinkerSelect = 291;
constexpr int kIconRelinkerRelink = 292;
constexpr int kIconRelinkerSpare = 293;
constexpr int kIconRelinkerLoad = 294;
constexpr int kIconRelinkerSave = 295;
constexpr int kIconRelinkerExit = 296;
constexpr int kIconRelinkerWindow = 298;
}  // namespace res

// ":/res/<id>.png", or ".gif" for the animations.
QString resource_path(int id);
// The picture of a bitmap resource (a null image when there is none).
QImage resource_image(int id);
// An icon resource with every size it comes in (a null icon when none).
QIcon resource_icon(int id);

}  // namespace quarry
