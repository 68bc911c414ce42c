#pragma once
// Ids of the small component library that the com tests load (TestServer.cpp).

#include "com.h"

namespace testserver {

inline constexpr com::Guid CLSID_Adder = com::guid("5B8E7F4C-2B8A-4C67-9D6A-1F0E3C2D4B5A");
inline constexpr com::Guid DIID_AdderEvents = com::guid("0D4C3B2A-1F0E-4D9C-8B7A-6F5E4D3C2B1A");
inline constexpr const char* ProgID = "ComTest.Adder";

// Members of the Adder object.
enum : com::DispId {
    Add = 1,   // method (a, b: whole numbers) -> a + b
    Label = 2, // text property, get and put
    Fire = 3,  // method (text): raises Changed(text) on every sink
    Bump = 4,  // method (n: 16-bit number by reference): adds 1 to it
};

// Events of the Adder object.
enum : com::DispId { Changed = 1 };

} // namespace testserver
