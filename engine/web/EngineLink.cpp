/*
 * Gives back a call's place and closes the link, both under the mutex Call checks with.
 */
#include "engine/web/EngineLink.h"

namespace tavro::engine::web {

EngineLink::Place::~Place() {
  std::lock_guard lock(shared->mutex);
  --shared->waiting;
}

void EngineLink::Close() {
  std::lock_guard lock(shared_->mutex);
  shared_->closed = true;
  shared_->answered.notify_all();
}

}  // namespace tavro::engine::web
