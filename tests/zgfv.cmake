# Bulk GF(256) kernels: every variant against the portable one and a naive
# one-column reference.
vx_test(test_zgfv test_zgfv.cpp)
