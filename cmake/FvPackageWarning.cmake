# Run by cpack before it makes the packages of a build that keeps loopback service addresses.
message(WARNING "${CPACK_FV_RELEASE_WARNING}")
