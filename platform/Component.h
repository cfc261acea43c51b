// TComponent: ownership and a name, as in the VCL.
#pragma once

#include <vector>

#include "platform/Strings.h"

namespace tavro {

// A component given an owner joins the owner's list and is deleted by the owner's destructor,
// last inserted first: create owned components with new. A component deleted on its own first
// leaves its owner's list.
class TComponent {
 public:
  explicit TComponent(TComponent* owner);
  virtual ~TComponent();

  // Deletes the owned components now, last inserted first; ~TComponent does it in any case. A
  // derived owner calls it in its own destructor when its components use its members.
  void DestroyComponents();

  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* Owner() const { return owner_; }
  int ComponentCount() const { return static_cast<int>(components_.size()); }
  TComponent* Components(int index) const { return components_.at(static_cast<std::size_t>(index)); }
  // First owned component with that name, compared ignoring ASCII case as component names are;
  // nullptr for none and for the empty name.
  TComponent* FindComponent(const AnsiString& name) const;

  AnsiString Name;

 private:
  TComponent* owner_;
  std::vector<TComponent*> components_;
};

}  // namespace tavro
