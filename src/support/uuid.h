// Random (version 4) UUIDs in lowercase hyphenated form.
#pragma once

#include <string>

namespace ostrel {

// 36 characters, for example 3f2b9c1e-8a4d-4e7b-9c2a-5d6e7f8a9b0c.
std::string random_uuid_v4();

}  // namespace ostrel
