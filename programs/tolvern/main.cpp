// The line program's entry.
#include "programs/tolvern/tolvern.h"

int main(int argc, char** argv) {
    int result;
    {
        TTolvernApplication app(argc, argv);
        result = app.RunZazApplication();
    }
    return result;
}
