// Placeholder until the window lands.
namespace velmora {}
