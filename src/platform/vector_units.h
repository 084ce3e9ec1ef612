// Which vector registers this CPU and its system have, asked once when the
// library is loaded: the registers ClearRegisters has to clear.
#ifndef CREDSTORE_PLATFORM_VECTOR_UNITS_H_
#define CREDSTORE_PLATFORM_VECTOR_UNITS_H_

namespace credstore {

constexpr unsigned kSse2 = 1, kAvx = 2, kAvx512 = 4;
extern const unsigned vectorUnits;

}  // namespace credstore

#endif  // CREDSTORE_PLATFORM_VECTOR_UNITS_H_
