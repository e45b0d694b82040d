// What the "columns" table says about a column: how a field type is stored
// and the unit its name shows.
#pragma once

#include <string>
#include <string_view>

#include "qm-json/formats/field_units.h"

namespace qm::json::formats::sqlite {

// The SQL type a field of this type is declared with.
const char* sql_type_of(std::string_view type);
// How a value of the type is kept, where that is not plain.
std::string storage_of(std::string_view type);
// The unit a field's name tells by its ending ("_us": microseconds), or "".
using formats::unit_of;

}  // namespace qm::json::formats::sqlite
