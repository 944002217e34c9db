#pragma once
// Typed reading of settings values. The settings files are edited by hand
// now and then, so every reader asks for the type it needs and gets a
// fallback when the stored value has another type; nothing here throws.
#include "core/json.h"

#include <QString>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>

namespace ravelk::settings_value {

using Path = std::initializer_list<std::string_view>;

// The value at a path of object keys, or nullptr when a key is missing or a
// value on the way is not an object.
const Json *find(const Json &root, Path path);

// A top-level section of a settings tree as stored: null when the tree
// holds none (or is not a map). The records read their section from here.
const Json &section(const Json &tree, std::string_view name);

// Exact kinds: a value of another kind gives the fallback.
QString text(const Json &root, Path path, const QString &fallback = {});
bool flag(const Json &root, Path path, bool fallback = false);
// A whole number (a fractional value, text or true/false gives the fallback).
std::int64_t whole(const Json &root, Path path, std::int64_t fallback = 0);
// Any number, whole or fractional (text or true/false gives the fallback).
double number(const Json &root, Path path, double fallback = 0.0);

// True only for the JSON literal true.
bool is_true(const Json *value);
bool is_true(const Json &value);

// "Converted to a whole number": a whole number as it is, a finite fraction
// cut towards zero, a text holding a whole number (blanks around it allowed).
// true/false, null, objects, arrays and other texts give no value.
std::optional<std::int64_t> to_whole_number(const Json &value);
// "Converted to a number": any finite number, or a text holding a finite
// decimal number. Everything else gives no value.
std::optional<double> to_number(const Json &value);

// Python-like emptiness used by the one-time migration flags: missing, null,
// false, 0, 0.0, "" , [] and {} count as empty.
bool is_empty_value(const Json *value);

// A section to write keys into: a value that is not a map becomes an empty
// map first.
Json &writable(Json &section);

} // namespace ravelk::settings_value
