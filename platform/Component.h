// TComponent: ownership and a name, as in the VCL.
#pragma once

#include <vector>

#include "platform/Strings.h"

namespace tavro {

class TComponent {
 public:
  explicit TComponent(TComponent* owner);
  virtual ~TComponent();

  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* Owner() const { return owner_; }
  int ComponentCount() const { return static_cast<int>(components_.size()); }
  TComponent* Components(int index) const { return components_.at(static_cast<std::size_t>(index)); }
  // First owned component with that name, or nullptr.
  TComponent* FindComponent(const AnsiString& name) const;

  AnsiString Name;

 private:
  TComponent* owner_;
  std::vector<TComponent*> components_;
};

}  // namespace tavro
