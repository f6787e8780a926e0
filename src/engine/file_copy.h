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
// 87 when the file is not recognised or cannot be opened; 0 with an empty
// `previewPath` when its extension is in no list. The callback always gets
// 100 last.
std::int32_t CopyForPreview(const std::string& source, const std::string& previewFolder, std::string& previewPath,
                            ProgressCallback callback, void* userData);

// Copies `source` to `destination` (replaced; its folder is created). The
// callback gets (percent, current result, destination) after each chunk,
// and (100, result, destination) once more when the copy failed or was
// stopped with a positive answer. An empty source gives an empty copy.
std::int32_t CopyForExport(const std::string& source, const std::string& destination, CopyProgressCallback callback,
                           void* userData);

}  // namespace tarvell
