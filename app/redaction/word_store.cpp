// Placeholder until the word store lands.
#include "redaction/word_store.h"

namespace velmora {

WordMap load_word_map(const std::filesystem::path&) { return {}; }
void save_word_map(const std::filesystem::path&, const WordMap&) {}

}  // namespace velmora
