import { configure } from '@testing-library/react';

// A loaded machine (the whole suite runs beside the window tests) can take
// seconds to load a lazy page: waits are for a state, with room to reach it.
configure({ asyncUtilTimeout: 15_000 });
