// The engines' file copies: preview copies into the preview folder and
// exported copies into the user's output folder. Both read the source in
// 64 KiB chunks and report after every chunk; neither ever writes to the
// source.
#pragma once

#include <cstdint>
#include <string>

#include "engine/progress.h"
#include "platform/result.h"

namespace tarvell {

// The preview folder: the application-data folder + "/TarviOSRecovery/",
// created (private to the user) when missing.
Result<std::string> PreviewFolder();

// Copies a recognised file to `previewFolder` + "tmp.jpg", "tmp.wav" or
// "tmp.avi" by the class of its detected extension and sets `previewPath`.
// 87 when the file is not recognised or cannot be opened; the system error
// when the preview file cannot be made or written; 0 with an empty
// `previewPath` when its extension is in no list. `previewPath` is empty
// whenever the result is not 0. The callback always gets 100 last.
std::int32_t CopyForPreview(const std::string& source, const std::string& previewFolder, std::string& previewPath,
                            ProgressCallback callback, void* userData);

// Copies `source` to `destination` (replaced; its folder is created). 87
// when the source cannot be opened; the system error when the destination
// cannot be made or written (EINVAL when it is the source itself). The
// callback gets (percent, current result, destination) after each chunk,
// and (100, result, destination) once more when the copy failed or was
// stopped with a positive answer. A copy that ends well always reports 100
// once, so an empty source gives an empty copy and one (100, 0) report.
std::int32_t CopyForExport(const std::string& source, const std::string& destination, CopyProgressCallback callback,
                           void* userData);

}  // namespace tarvell
