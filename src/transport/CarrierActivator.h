// The function that puts a produced carrier to work once it is in its session's container.
#pragma once

#include <functional>
#include <memory>

namespace rdasiolib {

class Carrier;
class CarrierContainer;

using CarrierActivator = std::function<void(const std::shared_ptr<Carrier>&, CarrierContainer&)>;

} // namespace rdasiolib
