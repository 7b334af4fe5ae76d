#pragma once
// Failures of the spreadsheet object model. Every message is written for the user: it says what
// is wrong with which workbook, sheet or cell, and what can be done about it.
#include <stdexcept>
#include <string>

namespace sheetapp {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace sheetapp
