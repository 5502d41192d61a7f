// What check and stats print about each store file.
#ifndef KELODB_REPORT_H
#define KELODB_REPORT_H

#include "output.h"
#include "store_read.h"

#include <string>

// "KELO_UPLOAD_DB.db: 388 bytes, 3 records (1 invalid)" or "...: missing".
std::string kelodb_file_line(const kelodb_file& f, const char* records_word);
// {"file":...,"present":...,"size":...,"records":...,"invalid":...}; callers
// may add fields.
kelodb_json kelodb_file_json(const kelodb_file& f);

#endif
