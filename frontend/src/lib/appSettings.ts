// Settings of the page that are ours to choose: change them here and nowhere else.

/** Where users send feedback; shown read-only in the feedback dialog. */
export const FEEDBACK_EMAIL = 'feedback@brenvik.app';
