/*
 * Seeds each hasher from two random draws.
 */
#include "split/KeyedNameHash.h"

#include <random>

namespace tarnwick {

KeyedNameHash::KeyedNameHash() {
    std::random_device device;
    // Shift precedes XOR, so the draws fill separate halves.
    m_key = static_cast<std::uint64_t>(device()) << 32 ^ device();
}

} // namespace tarnwick
