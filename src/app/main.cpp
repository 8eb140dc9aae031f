#include "app/app.h"

int main(int argc, char** argv) {
  veska::run_app(argc, argv);
}
