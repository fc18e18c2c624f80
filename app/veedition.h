#pragma once
// The product name the program was built for. It lives in its own small
// compiled unit so that a program (or a test) can link another edition's unit.

const char* veEditionProductName();
