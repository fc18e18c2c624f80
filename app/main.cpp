#include "app/studiomain.h"

int main(int argc, char** argv)
{
    return studio::run(argc, argv);
}
