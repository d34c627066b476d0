#include "utils/uuid/uuid_source.h"

#include <uuid/uuid.h>

namespace marlo {

Error NewRandomUuid(std::string* uuid) {
  uuid_t bytes;
  uuid_generate_random(bytes);
  char text[37];
  uuid_unparse_lower(bytes, text);
  *uuid = text;
  return nullptr;
}

}  // namespace marlo
