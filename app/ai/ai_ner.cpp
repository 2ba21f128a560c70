// Placeholder until the recognizer lands: always disabled.
#include "ai/ai_ner.h"

namespace velmora {

AiNer::AiNer() = default;
AiNer::~AiNer() = default;
void initialize_ai_runtime() {}
std::vector<Entity> AiNer::extract(const std::u32string&) { return {}; }

}  // namespace velmora
