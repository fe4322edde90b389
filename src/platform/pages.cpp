#include "platform/pages.h"

namespace plat {

pageBlock& pageBlock::operator=(pageBlock&& o) noexcept {
  if (this != &o) {
    pageBlock gone(static_cast<pageBlock&&>(*this));
    p_ = o.p_;
    n_ = o.n_;
    o.p_ = nullptr;
    o.n_ = 0;
  }
  return *this;
}

}  // namespace plat
