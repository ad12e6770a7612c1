// Included by api/rdfext.h, after its own records. Holds every record of host/record_layout.def to its size and the offsets
// of its members on the target being built, at compile time: g++ and clang
// check the x86-64 column, mingw the i686 one.
#pragma once

#include <cstddef>
#include <type_traits>

namespace record_layout {
constexpr bool kWide = sizeof(void*) == 8;
static_assert(sizeof(void*) == 8 || sizeof(void*) == 4, "records are laid out for x86-64 and i686");
}  // namespace record_layout

#define RDF_RECORD(Record, Bytes64, Bytes32)                                               \
    static_assert(sizeof(Record) == (record_layout::kWide ? (Bytes64) : (Bytes32)),        \
                  #Record " must keep its size: a host reads and writes it at that size"); \
    static_assert(std::is_trivially_copyable_v<Record>, #Record " is copied as bytes");
#define RDF_MEMBER(Record, Member, Offset64, Offset32)                                          \
    static_assert(offsetof(Record, Member) == (record_layout::kWide ? (Offset64) : (Offset32)), \
                  #Record "::" #Member " must stay where hosts find it");
#include "host/record_layout.def"
#undef RDF_RECORD
#undef RDF_MEMBER
