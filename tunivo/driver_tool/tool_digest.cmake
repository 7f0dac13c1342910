# Writes the SHA-256 of IN as the launcher's kToolDigest into OUT.
file(SHA256 ${IN} _sum)
file(WRITE ${OUT}.tmp "#include \"tunivo/driver_tool/launch.h\"\n\nnamespace tunivo::driver_tool {\nconst char* const kToolDigest = \"${_sum}\";\n}\n")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
