#pragma once
// Background removal with the model of the tool package "tool.model.briaai_rmbg".
#include <functional>
#include <string>

#include "thelib/image/image.h"
#include "thelib/result.h"

namespace thelib::image_rmbg {

inline constexpr const char* kToolId = "tool.model.briaai_rmbg";
// A model file that does not load is almost always a download cut short or a file spoilt since.
inline constexpr const char* kModelDamaged =
    "The background-removal model is damaged; install it again from the Tools page";

// The image with the model's mask as alpha. `model_path` is the model file of the tool package
// kToolId, looked up by the caller; the model is loaded from it on first use and kept for the
// process (a later path is not read again); a file that does not load fails with kModelDamaged.
// Removals run one at a time.
Result<image::Image> remove_background(const image::Image& image, const std::string& model_path);

// Whether the file loads as a model, the way a removal would load it; the failure carries ONNX
// Runtime's text. The model is not kept. The last file that loaded is remembered by device,
// inode, size and modification time, so asking again about it (also under a new name after a
// rename) does not load it again.
Status check_model(const std::string& model_path);

// For tests: drops the loaded model, so the next removal loads the file again.
void forget_model();
// For tests: called with true once a removal holds the model lock and with false just before it
// lets go. Set it while no removal runs.
void set_lock_observer(std::function<void(bool held)> observer);

}  // namespace thelib::image_rmbg
