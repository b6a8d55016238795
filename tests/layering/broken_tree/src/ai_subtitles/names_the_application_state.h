// A source that breaks the layering on purpose: the check must refuse it.
// It includes nothing of src/app, yet depends on it by name.
namespace zoz::app {
struct RuntimeState;
}
