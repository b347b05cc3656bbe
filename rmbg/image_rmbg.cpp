#include "rmbg/image_rmbg.h"

#include <sys/stat.h>

#include <cstdint>
#include <new>
#include <optional>

#include "rmbg/rmbg.h"
#include "thelib/fd.h"
#include "thelib/log.h"
#include "thelib/poison.h"
#include "thelib/text/json.h"

namespace thelib::image_rmbg {
namespace {

constexpr const char* kLog = "project::thelib::image_rmbg";

// The loaded model, empty until the first load succeeds. Its lock also makes removals run one
// at a time, so the model is loaded once however many removals start together.
Guarded<std::optional<rmbg::Rmbg>>& RMBG_MODEL() {
  static auto* model = new Guarded<std::optional<rmbg::Rmbg>>();  // sessions outlive static destruction
  return *model;
}

std::function<void(bool)>& lock_observer() {
  static std::function<void(bool)> observer;
  return observer;
}

struct ObservedLock {
  ObservedLock() {
    if (lock_observer()) lock_observer()(true);
  }
  ~ObservedLock() {
    if (lock_observer()) lock_observer()(false);
  }
};

// What tells one file from another without reading it.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modified_ns = 0;
  bool operator==(const FileIdentity&) const = default;
};

FileIdentity identity_of(const Fd& file) {
  struct stat st {};
  ::fstat(file.get(), &st);  // cannot fail on a descriptor that is open
  return FileIdentity{st.st_dev, st.st_ino, st.st_size,
                      std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// The last file check_model loaded. A model is large: loading it takes a while and much
// memory, and the install and the version check that follows it ask about the same file.
Guarded<std::optional<FileIdentity>>& LAST_LOADED() {
  static auto* last = new Guarded<std::optional<FileIdentity>>();
  return *last;
}

}  // namespace

Status check_model(const std::string& model_path) {
  const Status loads = [&]() -> Status {
    QM_TRY_ASSIGN(file, rmbg::open_model_file(model_path));
    const FileIdentity identity = identity_of(file);
    if (*LAST_LOADED().lock() == identity) return {};
    QM_TRY(rmbg::Rmbg::create(file, model_path));
    *LAST_LOADED().lock() = identity;
    return {};
  }();
  if (!loads) LOG_WARN(kLog, "The model {} does not load: {}", json::debug_quote(model_path), loads.error());
  return loads;
}

Result<image::Image> remove_background(const image::Image& image, const std::string& model_path) {
  // A removal that ended abnormally leaves no half-made model behind (the optional is filled
  // only on success), so a poisoned lock is used all the same.
  auto model = RMBG_MODEL().lock();
  const ObservedLock observed;
  if (!model->has_value()) {
    auto loaded = rmbg::Rmbg::create(model_path);
    if (!loaded.ok()) {
      // ONNX Runtime's words ("ModelProto does not have a graph") leave the user nowhere to go;
      // they stay in the log.
      LOG_ERROR(kLog, "The model {} does not load: {}", json::debug_quote(model_path), loaded.error());
      return fail(kModelDamaged);
    }
    model->emplace(std::move(*loaded));
    LOG_INFO(kLog, "AI Model loaded: {}", kToolId);
  }
  Result<image::Image> result = fail("");
  try {
    result = (*model)->remove_background(image);
  } catch (const std::bad_alloc&) {
    result = fail("not enough memory for an image of this size");
  }
  if (!result.ok()) return fail("Failed to remove background: " + result.error());
  return result;
}

void forget_model() { RMBG_MODEL().lock()->reset(); }

void set_lock_observer(std::function<void(bool held)> observer) { lock_observer() = std::move(observer); }

}  // namespace thelib::image_rmbg
