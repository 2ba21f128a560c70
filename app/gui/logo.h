// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <filesystem>

class QLabel;

namespace velmora::gui {

// Shows the image at `logo_path` in `label`, scaled to fit 90 x 90 keeping its aspect ratio (in
// device-independent pixels, rendered at the label's device pixel ratio);
// "Logo Not Found" (and a WARNING with the path) when there is no such file, "Logo Load Error"
// when it is not an image.
void show_logo(QLabel& label, const std::filesystem::path& logo_path);

}  // namespace velmora::gui
