# SPDX-License-Identifier: MIT
# cmake -DIN=FILE -DOUT=FILE -P crlf.cmake: FILE with CR LF line ends.
file(READ "${IN}" text)
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${OUT}" "${text}")
