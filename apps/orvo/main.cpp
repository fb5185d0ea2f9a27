// The unit's resident application. It has no options: everything it needs is on its own storage.
#include "runtime/startup.h"

int main() {
    return orvo_main();
}
