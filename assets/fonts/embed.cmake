# Writes a binary file as a C array: cmake -DINPUT=... -DOUTPUT=... -DNAME=... -P embed.cmake
file(READ ${INPUT} _hex HEX)
file(SIZE ${INPUT} _size)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
file(WRITE ${OUTPUT}.tmp "const unsigned char ${NAME}[] = {${_bytes}};\nconst unsigned int ${NAME}_size = ${_size};\n")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
